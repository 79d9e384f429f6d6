// The sysop's view on a real pseudo-terminal (VDOS_CONSOLE naming its device): frames
// drawn there as a terminal emulator shows them, keys read from it, the terminal's
// modes given back; and the decisions of where the view is and when standard output
// is copied to standard error.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/console/mirror.h"
#include "platform/console/seam.h"
#include "platform/console/view.h"

namespace console = platform::console;
namespace view = platform::console::view;

namespace {

// Runs the console's view against a pseudo-terminal and looks at both ends of it. VDOS_CONSOLE
// names the slave side, Present draws there, Drain carries the bytes from the master side into a
// libvterm emulator, and Text reads back what a person would see; Type goes the other way, as
// keystrokes. A virtual clock stands in for real time, so long waits finish at once. The plain
// tests after the fixture check the rules for choosing a view and for copying standard output to
// standard error, the last of them with a real log file on descriptor 2.
class PtyViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, name_, nullptr, &ws), 0);
    // Taken before the console opens the device, as the reference for the test that the modes are
    // given back.
    tcgetattr(slave_, &before_);
    setenv("VDOS_CONSOLE", name_, 1);
    platform::InstallClock(&clock_);
    // The device name and the clock are in place before the reset, so the console starts afresh
    // with both.
    console::ResetConsole();
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  void TearDown() override {
    // The reset comes first, while the terminal is still open and the clock still installed.
    console::ResetConsole();
    // The clock is a member of the fixture and dies with it, so it must not stay installed.
    platform::InstallClock(nullptr);
    setenv("VDOS_CONSOLE", "none", 1);
    vterm_free(vt_);
    close(master_);
    close(slave_);
  }
  // Takes what the view wrote into the emulator.
  void Drain() {
    char buffer[8192];
    pollfd pfd = {master_, POLLIN, 0};
    // A zero timeout takes only what has already arrived; a bare read on an empty terminal would
    // block.
    while (poll(&pfd, 1, 0) > 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      vterm_input_write(vt_, buffer, static_cast<size_t>(n));
    }
  }
  std::string Text(int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length; ++c) {
      VTermScreenCell cell{};
      // libvterm counts from 0 with the row first, so row 3, column 5 is {2, 4}.
      vterm_screen_get_cell(screen_, {row - 1, c - 1}, &cell);
      // An emulator cell that was never written holds 0 and is read as a space; the cast to char
      // suits ASCII text only.
      text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
    }
    return text;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  char name_[128] = {};
  struct termios before_ {};
  platform::VirtualClock clock_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

TEST_F(PtyViewTest, DrawsTheCellsAndTheCursor) {
  console::ClearScreen();
  console::MoveCursor(5, 3);
  console::SetTextColour(14);
  console::SetBackground(1);
  console::Write("Hello");
  console::Present();
  Drain();
  EXPECT_EQ(Text(3, 5, 5), "Hello");
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, {2, 4}, &cell);
  // The PC palette and the terminal's swap the red and blue bits: 14 is bright + red + green,
  // which is 8 + 2 + 1 = 11 there, and blue 1 becomes 4.
  EXPECT_EQ(cell.fg.indexed.idx, 11);  // yellow
  EXPECT_EQ(cell.bg.indexed.idx, 4);   // blue
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  EXPECT_EQ(pos.row, 2);
  // Five letters from column 5 leave the cursor at column 10, which is 9 counted from 0.
  EXPECT_EQ(pos.col, 9);

  // The next present after a change sends only the change.
  console::Write("!");
  console::Present();
  char buffer[256];
  // Read by hand rather than through Drain, because the number of bytes is what is checked; they
  // are passed to the emulator afterwards to keep its screen current.
  const ssize_t n = read(master_, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_LT(n, 40);
  vterm_input_write(vt_, buffer, static_cast<size_t>(n));
  EXPECT_EQ(Text(3, 5, 6), "Hello!");
}

TEST_F(PtyViewTest, TerminalIsRawWhileShownAndRestoredAfter) {
  console::Present();
  struct termios during {};
  tcgetattr(slave_, &during);
  // With ISIG off Ctrl-C arrives as a byte instead of raising a signal, which the Ctrl-C test
  // relies on.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  console::ResetConsole();
  struct termios after {};
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
}

TEST_F(PtyViewTest, ReadsKeysFromTheTerminal) {
  console::Present();
  // The literal is split because "\x1bd" would be read as one hex escape that takes in the d. The
  // bytes are the letter a, F1 and Alt-D.
  Type(
      "a\x1b[11~\x1b"
      "d");
  ASSERT_TRUE(console::WaitForKeyOrTimeout(1000));
  EXPECT_EQ(console::ReadKey(), 'a');
  // A key without a character comes as two reads, 0 and then its scan code: 0x3B for F1, 0x20 for
  // Alt-D.
  EXPECT_EQ(console::ReadKey(), 0);
  EXPECT_EQ(console::ReadKey(), 0x3B);
  EXPECT_EQ(console::ReadKey(), 0);
  EXPECT_EQ(console::ReadKey(), 0x20);
  EXPECT_FALSE(console::KeyPressed());
}

int gBreaks = 0;

TEST_F(PtyViewTest, CtrlCOnTheTerminalIsCtrlBreak) {
  gBreaks = 0;
  console::SetBreakHandler([] { ++gBreaks; });
  console::Present();
  Type("\x03");
  console::WaitForKeyOrTimeout(1000);
  // Asked a second time after the wait, so the count of 1 also shows that one Ctrl-C is not
  // reported twice.
  console::KeyPressed();
  EXPECT_EQ(gBreaks, 1);
}

TEST_F(PtyViewTest, IdleWaitWithAVirtualClockMovesTheClockInsteadOfBlocking) {
  console::Present();
  const uint64_t start = clock_.MonotonicMs();
  EXPECT_FALSE(console::WaitForKeyOrTimeout(60000));
  EXPECT_EQ(clock_.MonotonicMs() - start, 60000u);
  Type("k");
  // A key that is there ends the wait without moving the clock.
  pollfd pfd = {slave_, POLLIN, 0};
  // Waits in real time until the byte has reached the slave side; otherwise the console could find
  // no key and move the virtual clock on another minute.
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  EXPECT_TRUE(console::WaitForKeyOrTimeout(60000));
  EXPECT_EQ(clock_.MonotonicMs() - start, 60000u);
  EXPECT_EQ(console::ReadKey(), 'k');
}

TEST_F(PtyViewTest, BellReachesTheTerminal) {
  console::Present();
  // Takes the first frame out of the way, so the read below sees only what the bell's own Present
  // sent.
  Drain();
  console::Write("\a");
  console::Present();
  char buffer[64];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buffer, static_cast<size_t>(n)).find('\a'), std::string::npos);
}

TEST(ChooseView, Table) {
  using view::ViewKind;
  struct Case {
    const char* name;
    view::ViewFacts facts;
    view::ViewChoice choice;
  };
  // The facts, in order as the cases use them: whether VDOS_CONSOLE is set, its value, stdin a
  // terminal, stdout a terminal, the caller on a port, and that port being stdio. A device path
  // wins even with no terminal at all, while "tty" still gives way to a caller on stdio.
  const Case cases[] = {
      {"default on a terminal",
       {false, "", true, true, false, false},
       {ViewKind::kOwnTerminal, ""}},
      {"default with stdin a pipe: the caller is on stdio",
       {false, "", false, true, false, false},
       {ViewKind::kNone, ""}},
      {"default with stdout a pipe", {false, "", true, false, false, false}, {ViewKind::kNone, ""}},
      {"default with a port on stdio", {false, "", true, true, true, true}, {ViewKind::kNone, ""}},
      {"default with the caller elsewhere",
       {false, "", true, true, true, false},
       {ViewKind::kOwnTerminal, ""}},
      {"default with stdin a pipe but the caller elsewhere",
       {false, "", false, true, true, false},
       {ViewKind::kNone, ""}},
      {"tty", {true, "tty", true, true, true, false}, {ViewKind::kOwnTerminal, ""}},
      {"tty is never the caller's line",
       {true, "tty", true, true, true, true},
       {ViewKind::kNone, ""}},
      {"none", {true, "none", true, true, false, false}, {ViewKind::kNone, ""}},
      {"device",
       {true, "/dev/pts/7", false, false, false, false},
       {ViewKind::kDevice, "/dev/pts/7"}},
      {"unknown word", {true, "screen", true, true, false, false}, {ViewKind::kNone, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view::ChooseView(c.facts), c.choice);
  }
}

TEST(StandardOutputMirror, Decision) {
  struct Case {
    const char* name;
    console::MirrorFacts facts;
    bool mirror;
  };
  // The facts are: view shown, stderr open, stderr a socket, stderr the caller's line. Each later
  // case changes a single fact of the first, and that alone must stop the copying.
  const Case cases[] = {
      {"not shown, stderr a log", {false, true, false, false}, true},
      {"shown", {true, true, false, false}, false},
      {"stderr closed", {false, false, false, false}, false},
      {"stderr a socket", {false, true, true, false}, false},
      {"stderr the caller's line", {false, true, false, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ShouldMirror(c.facts), c.mirror);
  }
  // BEL and CR are dropped, LF stays, and the code page 437 byte 0x84 becomes the two UTF-8 bytes
  // of a-umlaut.
  EXPECT_EQ(console::MirrorText("ansdoor - Terminate - \x07\r\nK\x84se\r\n"),
            "ansdoor - Terminate - \nK\xC3\xA4se\n");
}

TEST(StandardOutputMirror, NotShownCopiesToStandardError) {
  setenv("VDOS_CONSOLE", "none", 1);
  unsetenv("VDOS_COM1");
  console::ResetConsole();
  // An array and not a pointer to a literal, since mkstemp writes the chosen name into it.
  char path[] = "/tmp/console_mirror_XXXXXX";
  const int log = mkstemp(path);
  ASSERT_GE(log, 0);
  const int savedErr = dup(2);
  dup2(log, 2);
  console::InstallAsStandardOutput();
  console::WriteStandardOutput("Normal termination");
  // Shut down while descriptor 2 is still the log. The text was written without a line end, yet
  // the log must hold one by now.
  console::Shutdown();
  dup2(savedErr, 2);
  close(savedErr);
  char buffer[128] = {};
  // The log and descriptor 2 shared one file offset, which the output moved forward, so the read
  // names offset 0 itself.
  const ssize_t n = pread(log, buffer, sizeof buffer - 1, 0);
  close(log);
  unlink(path);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "Normal termination\n");
  console::ResetConsole();
}

}  // namespace
