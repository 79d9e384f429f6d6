// The sysop's view in a real terminal: this test program, started again with
// --console-demo inside a detached tmux pane of 80 x 25, draws coloured text and a
// black-on-grey two-line bar on rows 24-25, echoes the extended keys it reads and ends
// with 255 on Ctrl-C. The test reads the pane with capture-pane and checks that the
// terminal's modes are back after the end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/memory/memory.h"
#include "support/terminal_screen.h"
#include "support/tmux_server.h"

namespace console = platform::console;

namespace {

using testsupport::Shell;

constexpr const char* kDemoFlag = "--console-demo";

void PutCells(int column, int row, const std::string& text, uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t* cell = platform::memory::At(
        0xB800, static_cast<uint16_t>(((row - 1) * 80 + column - 1 + static_cast<int>(i)) * 2));
    cell[0] = static_cast<uint8_t>(text[i]);
    cell[1] = attribute;
  }
}

std::string Hex(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

[[noreturn]] void RunDemo() {
  console::SetTextColour(7);
  console::SetBackground(0);
  console::ClearScreen();
  console::SetTextColour(14);
  console::SetBackground(1);
  console::Write("Coloured text \xC9\xCD\xBB");
  // The status bar is written straight into video memory, as the kit's bar is.
  PutCells(1, 24, std::string(80, ' '), 0x70);
  PutCells(1, 25, std::string(80, ' '), 0x70);
  PutCells(2, 24, "Status line one", 0x70);
  PutCells(2, 25, "Status line two", 0x70);
  console::SetTextColour(7);
  console::SetBackground(0);
  console::MoveCursor(1, 3);
  console::Write("ready");
  for (;;) {
    if (!console::WaitForKeyOrTimeout(1000)) continue;
    const uint8_t key = console::ReadKey();
    console::MoveCursor(1, 5);
    if (key == 0) {
      console::Write("Extended " + Hex(console::ReadKey()));
    } else {
      console::Write("Key " + Hex(key));
    }
  }
}

// Runs before the test framework's main when started as the demo.
const bool kDemoStarted = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    if (argument == kDemoFlag) RunDemo();
  }
  return false;
}();

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class ConsoleTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HasTmux()) GTEST_SKIP() << "tmux is not installed";
    char dir[] = "/tmp/console_tmux_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    tmux_.Name("ans_console");
  }
  void TearDown() override {
    if (!tmux_.named()) return;
    tmux_.Kill();
    Shell("rm -rf '" + dir_ + "'");
  }
  std::string Tmux(const std::string& args) const { return tmux_.Command(args); }
  std::string Capture() const { return Shell(Tmux("capture-pane -p -e -t demo")); }

  // Polls the pane (the program is a separate process) until it shows text.
  bool WaitForPane(const std::string& text, std::string& pane) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pane = Capture();
      if (pane.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForFile(const std::string& path, std::string& content) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      content = ReadFile(path);
      if (!content.empty() && content.back() == '\n') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string dir_;
  testsupport::TmuxServer tmux_;
};

TEST_F(ConsoleTmuxTest, SysopSeesTheScreenTypesAKeyAndCtrlCEndsWith255) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string script = dir_ + "/run.sh";
  {
    std::ofstream out(script);
    out << "stty -a > '" << dir_ << "/stty.before'\n"
        << "env -u VDOS_COM1 -u VDOS_COM2 VDOS_CONSOLE=tty ASAN_OPTIONS=detect_leaks=0 '" << self
        << "' " << kDemoFlag << "\n"
        << "code=$?\n"
        << "stty -a > '" << dir_ << "/stty.after'\n"
        << "echo $code > '" << dir_ << "/exit'\n"
        << "sleep 30\n";
  }
  ASSERT_EQ(std::system((Tmux("new-session -d -s demo -x 80 -y 25 'sh " + script + "'")).c_str()),
            0);

  std::string pane;
  ASSERT_TRUE(WaitForPane("ready", pane)) << pane;
  ASSERT_TRUE(WaitForPane("Status line two", pane)) << pane;
  const std::vector<std::string> rows = Lines(pane);
  ASSERT_GE(rows.size(), 25u) << pane;
  EXPECT_NE(rows[23].find("Status line one"), std::string::npos) << rows[23];
  EXPECT_NE(rows[24].find("Status line two"), std::string::npos) << rows[24];
  // Black on light grey on the bar; yellow on blue and the box glyphs on row 1.
  // capture-pane -e spells each colour as its own SGR.
  EXPECT_EQ(rows[23].rfind("\x1b[30m\x1b[47m ", 0), 0u) << rows[23];
  EXPECT_NE(rows[0].find("\x1b[93m\x1b[44mColoured text"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("Coloured text \u2554\u2550\u2557"), std::string::npos) << rows[0];
  // Every cell as the terminal shows it.
  {
    testsupport::TerminalScreen screen;
    screen.FeedCapture(Shell(Tmux("capture-pane -p -e -N -t demo")));
    SCOPED_TRACE(screen.Dump());
    using Runs = std::vector<testsupport::CellRun>;
    EXPECT_EQ(screen.Runs(1), (Runs{{0x1E, "Coloured text \u2554\u2550\u2557"}}));
    EXPECT_EQ(screen.Runs(3), (Runs{{0x07, "ready"}}));
    const std::string line1 = " Status line one" + std::string(64, ' ');
    const std::string line2 = " Status line two" + std::string(64, ' ');
    EXPECT_EQ(screen.Runs(24), (Runs{{0x70, line1}}));
    EXPECT_EQ(screen.Runs(25), (Runs{{0x70, line2}}));
  }

  Shell(Tmux("send-keys -t demo F1"));
  ASSERT_TRUE(WaitForPane("Extended 3B", pane)) << pane;
  Shell(Tmux("send-keys -t demo M-d"));
  ASSERT_TRUE(WaitForPane("Extended 20", pane)) << pane;

  Shell(Tmux("send-keys -t demo C-c"));
  std::string code;
  ASSERT_TRUE(WaitForFile(dir_ + "/exit", code)) << Capture();
  EXPECT_EQ(code, "255\n");
  const std::string before = ReadFile(dir_ + "/stty.before");
  const std::string after = ReadFile(dir_ + "/stty.after");
  // The terminal's modes are what they were before the program ran.
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find("-icanon"), std::string::npos) << after;
  EXPECT_EQ(after.find("-echo "), std::string::npos) << after;
  // The bar's text stays on the screen; the shell gets a line of its own.
  pane = Capture();
  EXPECT_NE(pane.find("Status line one"), std::string::npos) << pane;
}

}  // namespace
