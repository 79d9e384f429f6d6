// The built ansdoor as the sysop meets it: a local caller in a detached 80 x 25 tmux
// pane (a private tmux server), the local screen drawn on that terminal, the keys typed
// with send-keys and the screen read back with capture-pane. The program runs on the
// skipping clock, so its own waits (the closing marks, the information screen) take no
// time; the test waits only for the other process, in short bounded polls. Each run is
// checked on screen (text, and each cell's colours through capture-pane -e), in
// users.dat byte for byte, in the mailbox directory and by its exit code.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/terminal_screen.h"
#include "support/tmux_server.h"
#include "userfile/user_record.h"

namespace {

using testsupport::Shell;

namespace fs = std::filesystem;

constexpr auto kPaneDeadline = std::chrono::seconds(8);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr const char* kSmallSquare = "\u25A0";  // code page 437 character 254

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string Centred(const std::string& text) {
  return std::string(40 - text.size() / 2, ' ') + text;
}

// The names in a directory (host spelling).
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class AnsdoorMenuTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HasTmux()) GTEST_SKIP() << "tmux is not installed";
    tmux_.Name("ans_menu");
    // The program in a directory of its own: a log it should not write would show there.
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    files_.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    files_.WriteDorinfo(fixture::Dorinfo{});
    files_.WriteExitInfo(fixture::ExitInfo{});
  }

  void TearDown() override { tmux_.Kill(); }

  std::string Tmux(const std::string& args) const { return tmux_.Command(args); }

  // Starts the door for the caller of DORINFO1.DEF (John Smith, local) in the door
  // directory, given as its DOS path. The shell then writes the exit code and holds the
  // pane on a read of the terminal, so that the last screen stays as the program left
  // it until the server goes.
  void StartDoor() {
    bin_.Write("run.sh", testsupport::LocalDoorScript(door_.host(), program_, door_.dos(),
                                                      bin_.Host("exit")));
    ASSERT_TRUE(tmux_.StartPane(bin_.Host("run.sh")));
  }

  void Type(const std::string& key) const { Shell(Tmux("send-keys -t door " + key)); }

  std::vector<std::string> Screen() const {
    std::vector<std::string> rows = Lines(Shell(Tmux("capture-pane -p -t door")));
    rows.resize(25);
    return rows;
  }

  // The pane with its colours, as a terminal shows capture-pane -e.
  std::unique_ptr<testsupport::TerminalScreen> Colours() const {
    auto screen = std::make_unique<testsupport::TerminalScreen>();
    // -N keeps the blanks at the end of a row, which carry colours too.
    screen->FeedCapture(Shell(Tmux("capture-pane -p -e -N -t door")));
    return screen;
  }

  static std::string Dump(const std::vector<std::string>& rows) {
    std::string text;
    for (std::size_t k = 0; k < rows.size(); ++k)
      text += std::to_string(k + 1) + "|" + rows[k] + "\n";
    return text;
  }

  // Polls the pane until shown(rows) holds; rows is the last screen read.
  bool WaitForScreen(const std::function<bool(const std::vector<std::string>&)>& shown,
                     std::vector<std::string>& rows) const {
    const auto deadline = std::chrono::steady_clock::now() + kPaneDeadline;
    for (;;) {
      rows = Screen();
      if (shown(rows)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  bool WaitForRow(int row, const std::string& text, std::vector<std::string>& rows) const {
    return WaitForScreen([&](const auto& r) { return r[row - 1] == text; }, rows);
  }

  bool WaitForText(const std::string& text, std::vector<std::string>& rows) const {
    return WaitForScreen(
        [&](const auto& r) {
          for (const std::string& line : r) {
            if (line.find(text) != std::string::npos) return true;
          }
          return false;
        },
        rows);
  }

  // The program's exit code, once the shell behind it has written it (-1: never).
  int WaitForExit() const {
    const auto deadline = std::chrono::steady_clock::now() + kPaneDeadline;
    while (std::chrono::steady_clock::now() <= deadline) {
      std::ifstream in(bin_.Host("exit"));
      int code = -1;
      if (in >> code) return code;
      std::this_thread::sleep_for(kPollInterval);
    }
    return -1;
  }

  // The menu as drawn for the vacation-mail state, rows 1 to 20, and the bar below.
  void ExpectMenu(const std::vector<std::string>& rows, const std::string& state) const {
    SCOPED_TRACE(Dump(rows));
    EXPECT_EQ(rows[0], Centred("KIVO[tm] Dozadodar Uradivi - Main Menu"));
    EXPECT_EQ(rows[2], "                     Your Dozadodar Uradivi is: " + state);
    EXPECT_EQ(rows[8], "               [1]   Activate Vacation Mail");
    EXPECT_EQ(rows[9], "               [2]   Deactivate Vacation Mail");
    EXPECT_EQ(rows[10], "               [3]   Download Vacation Mail");
    EXPECT_EQ(rows[11], "               [4]   Quit");
    EXPECT_EQ(rows[14], "               [?]   What is KIVO: Dozadodar Uradivi?");
    // capture-pane drops the blank after the dash.
    EXPECT_EQ(rows[18], std::string(30, ' ') + "Enter your Choice -");
    ExpectStatusBar(rows);
    ExpectMenuColours(state);
  }

  // The menu's colours in the sysop's cells: white on blue title, light cyan labels with
  // white brackets round yellow keys, the red "?" and yellow help line, the light green
  // prompt after black indentation; the bar black on light grey.
  void ExpectMenuColours(const std::string& state) const {
    const auto screen = Colours();
    SCOPED_TRACE(screen->Dump());
    using Runs = std::vector<testsupport::CellRun>;
    const auto item = [](const char* key, const char* label, uint8_t keyColour,
                         uint8_t labelColour) {
      return Runs{
          {0x0F, "               ["}, {keyColour, key}, {0x0F, "]   "}, {labelColour, label}};
    };
    EXPECT_EQ(screen->Runs(1), (Runs{{0x00, std::string(21, ' ')},
                                     {0x1F, "KIVO[tm] Dozadodar Uradivi - Main Menu"}}));
    EXPECT_EQ(screen->Runs(3),
              (Runs{{0x0B, "                     Your Dozadodar Uradivi is: "}, {0x0E, state}}));
    EXPECT_EQ(screen->Runs(9), item("1", "Activate Vacation Mail", 0x0E, 0x0B));
    EXPECT_EQ(screen->Runs(10), item("2", "Deactivate Vacation Mail", 0x0E, 0x0B));
    EXPECT_EQ(screen->Runs(11), item("3", "Download Vacation Mail", 0x0E, 0x0B));
    EXPECT_EQ(screen->Runs(12), item("4", "Quit", 0x0E, 0x0B));
    EXPECT_EQ(screen->Runs(15), item("?", "What is KIVO: Dozadodar Uradivi?", 0x0C, 0x0E));
    EXPECT_EQ(screen->Runs(19),
              (Runs{{0x00, std::string(30, ' ')}, {0x0A, "Enter your Choice - "}}));
    ExpectBarColours(*screen);
  }

  static void ExpectBarColours(const testsupport::TerminalScreen& screen) {
    for (int row = 24; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(screen.Attribute(column, row), 0x70) << "column " << column << " row " << row;
      }
    }
  }

  // The kit's first bar page on rows 24 and 25: the caller of the drop file.
  static void ExpectStatusBar(const std::vector<std::string>& rows) {
    EXPECT_EQ(rows[23].rfind(" John Smith of Springfield at 38400 Bps ", 0), 0u) << rows[23];
    EXPECT_EQ(rows[23].size() - rows[23].rfind("[Line 001]"), 10u) << rows[23];
    EXPECT_EQ(rows[24].rfind(" Security: 100    Time : ", 0), 0u) << rows[24];
  }

  // The closing screen and the termination line below it, after the program ended
  // (the terminal may show its last bytes a moment after the exit).
  void ExpectClosingScreen() const {
    std::vector<std::string> rows;
    EXPECT_TRUE(WaitForText("Terminate", rows));
    SCOPED_TRACE(Dump(rows));
    EXPECT_EQ(rows[5], Centred("KIVO Dozadodar Uradivi by PLUVEX! Tramwick"));
    std::string marks;
    for (int k = 0; k < 5; ++k) marks += std::string(" ") + kSmallSquare;
    EXPECT_EQ(rows[7], Centred("Returning you to DEMO BBS") + marks);
    EXPECT_EQ(rows[8], "KIVO Dozadodar Uradi - Terminate - Normal termination");
    ExpectStatusBar(rows);
    // Light red credit, light cyan return line, five marks in colours 1 to 14 on black,
    // the termination line in light grey.
    const auto screen = Colours();
    using Runs = std::vector<testsupport::CellRun>;
    const std::string credit = "KIVO Dozadodar Uradivi by PLUVEX! Tramwick";
    EXPECT_EQ(screen->Runs(6),
              (Runs{{0x00, std::string(40 - credit.size() / 2, ' ')}, {0x0C, credit}}));
    // Row 8: black indentation, the text in columns 29-53 (a mark may share its colour).
    EXPECT_EQ(screen->Row(8).substr(0, 53), std::string(28, ' ') + "Returning you to DEMO BBS");
    for (int column = 1; column <= 53; ++column) {
      EXPECT_EQ(screen->Attribute(column, 8), column <= 28 ? 0x00 : 0x0B) << "column " << column;
    }
    // The marks' glyphs stand in columns 55, 57, ... 63, each after its space.
    for (int column = 55; column <= 63; column += 2) {
      const uint8_t attribute = screen->Attribute(column, 8);
      EXPECT_TRUE(attribute >= 0x01 && attribute <= 0x0E) << "mark at " << column;
      EXPECT_EQ(screen->Attribute(column - 1, 8), attribute) << "its space at " << column;
    }
    EXPECT_EQ(screen->Runs(9),
              (Runs{{0x07, "KIVO Dozadodar Uradi - Terminate - Normal termination"}}));
    ExpectBarColours(*screen);
  }

  std::string UsersDat() const { return files_.ReadFile("users.dat"); }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  fixture::DoorDir files_{door_.host()};
  std::string program_;
  testsupport::TmuxServer tmux_;
};

TEST_F(AnsdoorMenuTmux, ActivateThenDeactivateThenQuit) {
  // John Smith is user 2: mailbox answ0002, record at 6340.
  files_.WriteUsers({{"Alice Jones", 1, 1, 'Z'}, {"john smith", 0, 0, 'z'}, {"Bob", 0, 1, 0}});
  const std::string before = UsersDat();
  const std::size_t record = userfile::kRecordSize;
  const std::set<std::string> entriesBefore = Entries(door_.host());
  StartDoor();

  std::vector<std::string> rows;
  ASSERT_TRUE(WaitForText("Enter your Choice", rows)) << Dump(rows);
  ExpectMenu(rows, "OFF");

  Type("1");
  ASSERT_TRUE(WaitForRow(3, "                     Your Dozadodar Uradivi is: ON", rows))
      << Dump(rows);
  ExpectMenu(rows, "ON");
  {
    std::string expected = before;
    expected[record + userfile::kDoorActivatedOffset] = 1;
    expected[record + userfile::kVacationMailOffset] = 1;
    EXPECT_TRUE(UsersDat() == expected) << "users.dat differs beyond offsets 97 and 106";
    EXPECT_TRUE(fs::is_directory(files_.Host("answ0002")));
    EXPECT_TRUE(fs::is_empty(files_.Host("answ0002")));
  }

  Type("2");
  ASSERT_TRUE(WaitForRow(3, "                     Your Dozadodar Uradivi is: OFF", rows))
      << Dump(rows);
  ExpectMenu(rows, "OFF");
  {
    std::string expected = before;
    expected[record + userfile::kDoorActivatedOffset] = 1;  // stays once set
    EXPECT_TRUE(UsersDat() == expected) << "users.dat differs beyond offsets 97 and 106";
    EXPECT_FALSE(files_.Exists("answ0002"));
  }

  Type("4");
  EXPECT_EQ(WaitForExit(), 0) << Dump(Screen());
  ExpectClosingScreen();
  EXPECT_EQ(Entries(door_.host()), entriesBefore);
  EXPECT_EQ(Entries(bin_.host()), (std::set<std::string>{"ansdoor", "exit", "run.sh"}));
}

TEST_F(AnsdoorMenuTmux, DeactivateRefusedWhilePacketsWait) {
  files_.WriteUsers({{"Alice Jones", 0, 0, 0}, {"John Smith", 1, 1, 'X'}});
  files_.MakeMailbox(2, {{"PKT.SU1", 2048}});
  const std::string before = UsersDat();
  StartDoor();

  std::vector<std::string> rows;
  ASSERT_TRUE(WaitForText("Enter your Choice", rows)) << Dump(rows);
  ExpectMenu(rows, "ON");

  Type("2");
  ASSERT_TRUE(WaitForText("Packets are in your directory!", rows)) << Dump(rows);
  {
    SCOPED_TRACE(Dump(rows));
    EXPECT_EQ(rows[5], Centred("Packets are in your directory!"));
    EXPECT_EQ(rows[7], Centred("Please download them before deactivating Vacation Mail"));
    EXPECT_EQ(rows[9], " - Please Press ENTER to continue -");
    const auto screen = Colours();
    using Runs = std::vector<testsupport::CellRun>;
    EXPECT_EQ(screen->Runs(6),
              (Runs{{0x00, std::string(25, ' ')}, {0x0C, "Packets are in your directory!"}}));
    EXPECT_EQ(screen->Runs(8),
              (Runs{{0x00, std::string(13, ' ')},
                    {0x0E, "Please download them before deactivating Vacation Mail"}}));
    EXPECT_EQ(screen->Runs(10), (Runs{{0x0F, " - Please Press ENTER to continue - "}}));
    ExpectBarColours(*screen);
  }
  Type("Enter");
  ASSERT_TRUE(WaitForText("Enter your Choice", rows)) << Dump(rows);
  ExpectMenu(rows, "ON");
  EXPECT_TRUE(UsersDat() == before) << "users.dat changed";
  EXPECT_EQ(Entries(files_.Host("answ0002")), (std::set<std::string>{"PKT.SU1"}));

  Type("4");
  EXPECT_EQ(WaitForExit(), 0) << Dump(Screen());
  ExpectClosingScreen();
  EXPECT_TRUE(UsersDat() == before) << "users.dat changed";
  EXPECT_EQ(Entries(files_.Host("answ0002")), (std::set<std::string>{"PKT.SU1"}));
}

TEST_F(AnsdoorMenuTmux, CallerWithoutARecordSeesNotFoundAndLeaves) {
  // Only the first name, and the full name with one letter more: neither is the caller.
  files_.WriteUsers({{"John", 0, 0, 0}, {"John Smithe", 0, 1, 0}});
  const std::string before = UsersDat();
  const std::set<std::string> entriesBefore = Entries(door_.host());
  StartDoor();

  std::vector<std::string> rows;
  ASSERT_TRUE(WaitForText("Press any key to return to DEMO BBS", rows)) << Dump(rows);
  {
    SCOPED_TRACE(Dump(rows));
    EXPECT_EQ(rows[5], Centred("User Not Found!"));
    EXPECT_EQ(rows[9], Centred("You were not found in the KIVO[tm] userfile."));
    EXPECT_EQ(rows[10], Centred("Dozadodar Uradivi is dependant upon this account."));
    EXPECT_EQ(rows[12], Centred("Please enter KIVO[tm] and create an account."));
    EXPECT_EQ(rows[16], "Press any key to return to DEMO BBS");
    ExpectStatusBar(rows);
    const auto screen = Colours();
    using Runs = std::vector<testsupport::CellRun>;
    const auto centred = [](uint8_t attribute, const std::string& text) {
      return Runs{{0x00, std::string(40 - text.size() / 2, ' ')}, {attribute, text}};
    };
    EXPECT_EQ(screen->Runs(6), centred(0x8C, "User Not Found!"));
    EXPECT_EQ(screen->Runs(10), centred(0x0A, "You were not found in the KIVO[tm] userfile."));
    EXPECT_EQ(screen->Runs(11), centred(0x0A, "Dozadodar Uradivi is dependant upon this account."));
    EXPECT_EQ(screen->Runs(13), centred(0x09, "Please enter KIVO[tm] and create an account."));
    EXPECT_EQ(screen->Runs(17), (Runs{{0x0E, "Press any key to return to DEMO BBS"}}));
    ExpectBarColours(*screen);
  }

  Type("x");
  EXPECT_EQ(WaitForExit(), 0) << Dump(Screen());
  ExpectClosingScreen();
  EXPECT_TRUE(UsersDat() == before) << "users.dat changed";
  EXPECT_EQ(Entries(door_.host()), entriesBefore);
  EXPECT_EQ(Entries(bin_.host()), (std::set<std::string>{"ansdoor", "exit", "run.sh"}));
}

}  // namespace
