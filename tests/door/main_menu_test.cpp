// The main menu's state table, played by a caller on the line against a real door
// directory: what each choice writes to users.dat and does to the mailbox directory.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "door/door_screen.h"
#include "door/door_state.h"
#include "door/main_menu.h"
#include "door/menu_procedures.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/screen_rows.h"
#include "userfile/user_record.h"

namespace {

using namespace doorscreen;

// What the caller is shown, one screen after another.
enum class Shown { kMenuOff, kMenuOn, kAlreadyOn, kPacketsWaiting };

constexpr char kEnterPrompt[] = " - Please Press ENTER to continue - ";

// Turns one expected screen into the exact bytes on the line, so a case can list its screens and
// have them joined. The two message screens end in a prompt, so a case that shows one must also
// supply a key to answer it.
std::string Wire(Shown shown) {
  switch (shown) {
    case Shown::kMenuOff:
      return MenuScreen("OFF");
    case Shown::kMenuOn:
      return MenuScreen("ON");
    case Shown::kAlreadyOn:
      return kClear + Blanks(5) + CentredLine(kLightRed, "Vacation Mail is already turned on!") +
             Blanks(1) + Prompt(kWhite, kEnterPrompt);
    case Shown::kPacketsWaiting:
      return kClear + Blanks(5) + CentredLine(kLightRed, "Packets are in your directory!") +
             Blanks(1) +
             CentredLine(kYellow, "Please download them before deactivating Vacation Mail") +
             Blanks(1) + Prompt(kWhite, kEnterPrompt);
  }
  // Reached only by a value outside the enum; it gives every path a return value.
  return {};
}

// Absent and empty are kept apart because an empty mailbox directory is removed on deactivation,
// while one holding a packet blocks it.
enum class Mailbox { kAbsent, kEmpty, kPacket };

// The rows below fill this struct by position, so a field added or moved here means changing each
// of them. The name becomes part of the test's name, so it must be unique and made of letters and
// digits.
struct MenuCase {
  const char* name;
  uint8_t vacationMail;
  uint8_t doorActivated;
  Mailbox mailbox;
  const char* keys;  // what the caller types; always ends with the "4" that leaves
  uint8_t wantVacationMail;
  uint8_t wantDoorActivated;
  bool wantMailbox;
  std::vector<Shown> shown;  // before the three blank lines of "4"
  int wantDownloads;
};

using enum Shown;

// A key either picks from the menu or answers a prompt. In "1\r4" the 1 brings up the already-on
// message, the return answers its prompt and the 4 leaves, which gives three screens; in "2x4" the
// x shows that a key other than ENTER will do. The four unknown keys of "qQ5\r4" each redraw the
// menu, so it appears five times. Deactivating clears VacationMail but leaves DoorActivated at 1.
const MenuCase kCases[] = {
    {"ActivateWhileOff", 0, 0, Mailbox::kAbsent, "14", 1, 1, true, {kMenuOff, kMenuOn}, 0},
    {"ActivateWhileOn",
     1,
     1,
     Mailbox::kEmpty,
     "1\r4",
     1,
     1,
     true,
     {kMenuOn, kAlreadyOn, kMenuOn},
     0},
    {"DeactivateWithPacketsWaiting",
     1,
     1,
     Mailbox::kPacket,
     "2x4",
     1,
     1,
     true,
     {kMenuOn, kPacketsWaiting, kMenuOn},
     0},
    {"DeactivateEmpty", 1, 1, Mailbox::kEmpty, "24", 0, 1, false, {kMenuOn, kMenuOff}, 0},
    {"DeactivateWhileOffWithoutMailbox",
     0,
     0,
     Mailbox::kAbsent,
     "24",
     0,
     0,
     false,
     {kMenuOff, kMenuOff},
     0},
    {"ActivateThenDeactivateKeepsDoorActivated",
     0,
     0,
     Mailbox::kAbsent,
     "124",
     0,
     1,
     false,
     {kMenuOff, kMenuOn, kMenuOff},
     0},
    {"DownloadWhileOffDoesNothing",
     0,
     0,
     Mailbox::kAbsent,
     "34",
     0,
     0,
     false,
     {kMenuOff, kMenuOff},
     0},
    {"DownloadWhileOn", 1, 1, Mailbox::kPacket, "34", 1, 1, true, {kMenuOn, kMenuOn}, 1},
    {"OtherKeysOnlyRedraw",
     0,
     0,
     Mailbox::kAbsent,
     "qQ5\r4",
     0,
     0,
     false,
     {kMenuOff, kMenuOff, kMenuOff, kMenuOff, kMenuOff},
     0},
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

// Kept at namespace scope so that the plain function CountDownload() can reach it; SetUp() zeroes
// it so that no count carries over between tests.
int downloads = 0;
void CountDownload() {
  ++downloads;
}

// The caller is John Smith, user 2, on an ANSI line with the status bar on, as after
// the door's start-up.
class MainMenuTable : public consolescript::ScriptedSession,
                      public ::testing::WithParamInterface<MenuCase> {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    kit::Session().UserName = "John Smith";
    kit::Session().AnsiGraphics = true;
    kit::Session().StatusBarOn = true;
    door::ResetDoor();
    downloads = 0;
    // Choice 3 now only counts its calls, so the cases can check that the menu asked for a
    // download without running a transfer.
    door::DownloadPackets = CountDownload;
  }
  void TearDown() override {
    door::ResetDoor();
    ScriptedSession::TearDown();
  }

  // The order of these two members matters: cwd is built from dir.path(), and on destruction cwd
  // goes first, while the directory object still exists.
  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
};

TEST_P(MainMenuTable, Choice) {
  const MenuCase& c = GetParam();
  dir.WriteUsers({{"Someone Else", 0, 0}, {"John Smith", c.vacationMail, c.doorActivated}});
  if (c.mailbox != Mailbox::kAbsent) {
    // The 2 is the caller's record number, matching the directory answ0002 checked below. No case
    // pairs an existing mailbox with VacationMail 0, since FindUser() would switch the flag on
    // before the menu opens.
    dir.MakeMailbox(2, c.mailbox == Mailbox::kPacket ? std::vector<fixture::Packet>{{"PKT.SU1"}}
                                                     : std::vector<fixture::Packet>{});
  }
  const std::string before = dir.ReadFile("users.dat");
  door::FindUser();
  ASSERT_TRUE(door::Caller().UserFound);
  // Drops whatever was sent so far, so that the comparison at the end starts with the first menu.
  fossil_.ClearSent();
  Caller(c.keys);
  door::MainMenu();
  door::CloseUsers();

  const std::string after = dir.ReadFile("users.dat");
  // The sizes must agree before the loop below indexes both strings with the same offset.
  ASSERT_EQ(after.size(), before.size());
  // John Smith is the second record, so his fields start one full record into the file.
  const std::size_t base = userfile::kRecordSize;
  EXPECT_EQ(after[base + userfile::kVacationMailOffset], c.wantVacationMail);
  EXPECT_EQ(after[base + userfile::kDoorActivatedOffset], c.wantDoorActivated);
  // Every byte other than the two flags must be as before, in both records; the first difference
  // ends the test with its offset.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == base + userfile::kVacationMailOffset || i == base + userfile::kDoorActivatedOffset)
      continue;
    if (after[i] != before[i]) FAIL() << "byte " << i << " changed";
  }
  EXPECT_EQ(dir.Exists("answ0002"), c.wantMailbox);
  EXPECT_EQ(downloads, c.wantDownloads);
  // Every screen in order; "4" leaves with three blank lines after the last prompt.
  std::string expected;
  for (const Shown shown : c.shown) expected += Wire(shown);
  expected += Blanks(3);
  EXPECT_EQ(Visible(SentText()), Visible(expected));
}

// The generator puts the case's name in place of an index, as in
// States/MainMenuTable.Choice/ActivateWhileOff.
INSTANTIATE_TEST_SUITE_P(States, MainMenuTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record reaches users.dat before the mailbox is made or removed, seen in the order
// of the host's own events on the door directory.
TEST_F(MainMenuTable, TheRecordIsWrittenBeforeTheMailboxIsMadeOrRemoved) {
  dir.WriteUsers({{"Someone Else", 0, 0}, {"John Smith", 0, 0}});
  door::FindUser();
  // Non-blocking, so the read loop below ends once the queued events are used up instead of
  // waiting for more.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after the users file is written and the record looked up, so the list holds
  // only what the menu and CloseUsers() cause.
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY | IN_CREATE | IN_DELETE), 0);
  Caller("124");
  door::MainMenu();
  door::CloseUsers();
  std::vector<std::string> events;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      const char* what = (event->mask & IN_CREATE) != 0   ? "made "
                         : (event->mask & IN_DELETE) != 0 ? "removed "
                                                          : "written ";
      // Repeats in a row are folded, so saving the record with several writes still counts as one
      // "written users.dat". The same event after a different one is kept, which is how the second
      // save shows up.
      if (events.empty() || events.back() != what + name) events.push_back(what + name);
      // Events vary in length: a fixed header, then len bytes for the name with its padding.
      // Stepping by the header alone would land inside the name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(events, (std::vector<std::string>{"written users.dat", "made answ0002",
                                              "written users.dat", "removed answ0002"}));
}

// Takes over the set-up of MainMenuTable under a suite name of its own. Its tests are plain TEST_F
// and have no parameter, so they must not call GetParam().
class MainMenuScreen : public MainMenuTable {};

TEST_F(MainMenuScreen, HelpShowsTheHelpFileThenWaitsForAKey) {
  dir.WriteUsers({{"John Smith", 0, 0}});
  // Static, so that the lambda below can use them without a capture. They outlive the test, so the
  // count is zeroed again for a repeated run.
  static int shown = 0;
  static std::string shownName;
  shown = 0;
  const door::ShowFileProcedure saved = door::ShowFile;
  door::ShowFile = [](uint8_t colour, uint8_t pause, uint8_t prompt, std::string_view name,
                      std::string_view directory) {
    ++shown;
    shownName = std::string(name) + "|" + std::string(directory) + "|" + std::to_string(colour) +
                std::to_string(pause) + std::to_string(prompt);
  };
  door::FindUser();
  fossil_.ClearSent();
  Caller("?\r4");
  door::MainMenu();
  // ShowFile is a global hook, so the saved procedure is put back before the checks, ahead of
  // other tests that use it.
  door::ShowFile = saved;
  EXPECT_EQ(shown, 1);
  // The parts are the name, an empty directory, then colour 15, pause 0 and prompt 0 run together
  // as "1500".
  EXPECT_EQ(shownName, "answer.hlp||1500");
  // The replaced procedure sends nothing, so the prompt follows directly on the clear.
  EXPECT_EQ(Visible(SentText()),
            Visible(MenuScreen("OFF") + kClear + Prompt(kYellow, kEnterPrompt) + MenuScreen("OFF") +
                    Blanks(3)));
}

TEST_F(MainMenuScreen, TheMenuAsTheCallerSeesIt) {
  dir.WriteUsers({{"John Smith", 1, 1}});
  door::FindUser();
  fossil_.ClearSent();
  Caller("4");
  door::MainMenu();
  EXPECT_EQ(Visible(SentText()), Visible(MenuScreen("ON") + Blanks(3)));

  // The sysop's screen: the same colours in the cells (attribute = background x 16 +
  // foreground); what is left blank is the clear's light grey.
  using Runs = std::vector<testsupport::CellRun>;
  const Runs item = {{0x0F, "               ["}, {0x0E, "1"}, {0x0F, "]   "}};
  // Copies the common prefix, swaps in the key and adds the label, so the four choices differ only
  // in those two texts.
  const auto menuItem = [&](const char* key, const char* label) {
    Runs runs = item;
    runs[1].text = key;
    runs.push_back({0x0B, label});
    return runs;
  };
  // One entry for each of the 23 rows, with {} for a blank one. The title has 38 characters, so 40
  // - 19 gives its 21 spaces, and 0x1F is background 1 x 16 + foreground 15. The three blank lines
  // sent by "4" only move down from the prompt in row 19, so nothing scrolls.
  const std::vector<Runs> rows = {
      {{0x00, std::string(21, ' ')}, {0x1F, "KIVO[tm] Dozadodar Uradivi - Main Menu"}},
      {},
      {{0x0B, "                     Your Dozadodar Uradivi is: "}, {0x0E, "ON"}},
      {},
      {},
      {},
      {},
      {},
      menuItem("1", "Activate Vacation Mail"),
      menuItem("2", "Deactivate Vacation Mail"),
      menuItem("3", "Download Vacation Mail"),
      menuItem("4", "Quit"),
      {},
      {},
      {{0x0F, "               ["},
       {0x0C, "?"},
       {0x0F, "]   "},
       {0x0E, "What is KIVO: Dozadodar Uradivi?"}},
      {},
      {},
      {},
      {{0x00, std::string(30, ' ')}, {0x0A, "Enter your Choice - "}},
      {},
      {},
      {},
      {},
  };
  for (int row = 1; row <= 23; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(testsupport::ScreenRuns(row), rows[static_cast<std::size_t>(row - 1)]);
  }
}

}  // namespace
