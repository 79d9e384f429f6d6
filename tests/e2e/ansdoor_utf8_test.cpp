// The scripted caller on a UTF-8 terminal (VDOS_COM1=fd:3,utf8, plain and telnet) against the real
// door: the caller's bytes are checked with an independent UTF-8 decoder (iconv) and fed
// to libvterm in UTF-8 mode, the sysop's view (VDOS_CONSOLE on a pseudo-terminal) to a
// second libvterm; at each key wait rows 1-23 of the two screens are the same, cell for
// cell (rows 24-25 are the sysop's status bar). The door's own waits are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDeadlineMs = 30000;
constexpr int kCompareRows = 23;
constexpr int kColumns = 80;
using testsupport::kMenuPrompt;
constexpr const char* kEnterPrompt = " - Please Press ENTER to continue - ";

// A help file in code page 437: boxes, accented letters, shades and blocks. (No ctrl-L:
// its clear sets the local colour to grey without telling the caller, so the two screens
// would differ in colour by design.)
std::string HelpFile() {
  return "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
         "\xBA Caf\x82 \xBA \x81"
         "ber \x84\x94\x81 \xE1\r\n"
         "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n"
         "\xB0\xB1\xB2\xDB \xFE \xAB \xF8 \x9C\r\n";
}

// One screen as seen: the text of rows 1-23 and each cell's look.
struct Cell {
  uint32_t character = ' ';
  int foreground = 7;  // 0-15, bold counting as bright
  int background = 0;
  bool blink = false;
  bool operator==(const Cell& other) const {
    // A blank shows only its background.
    const bool blank = character == ' ' && other.character == ' ';
    return character == other.character && background == other.background && blink == other.blink &&
           (blank || foreground == other.foreground);
  }
};

class Terminal {
 public:
  Terminal(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  Cell At(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    Cell out;
    out.character = cell.chars[0] == 0 ? ' ' : cell.chars[0];
    out.foreground = Colour(cell.fg, 7);
    if (cell.attrs.bold && out.foreground < 8) out.foreground += 8;
    out.background = Colour(cell.bg, 0) & 7;
    out.blink = cell.attrs.blink != 0;
    return out;
  }
  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
      const uint32_t c = At(row, column).character;
      text += c < 0x80 ? static_cast<char>(c) : '#';
    }
    return text;
  }

 private:
  static int Colour(const VTermColor& colour, int fallback) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return fallback;
    return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : fallback;
  }
  VTerm* vt_;
  VTermScreen* screen_;
};

// The first row and column (1-based) where two screens differ in rows 1-23, or {0, 0}.
std::pair<int, int> FirstDifference(const Terminal& a, const Terminal& b) {
  for (int row = 1; row <= kCompareRows; ++row)
    for (int column = 1; column <= kColumns; ++column)
      if (!(a.At(row, column) == b.At(row, column))) return {row, column};
  return {0, 0};
}

// Strict UTF-8 through iconv: true when every byte belongs to a valid character.
bool ValidUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes;
  std::vector<char> out(bytes.size() * 4 + 4);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  return result != static_cast<size_t>(-1) && inLeft == 0;
}

class AnsdoorUtf8 : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 0, 1, 'z'}});
    dir.WriteCall();
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    dir.WriteFile("answer.hlp", HelpFile());
  }
  void TearDown() override {
    for (int fd : {viewMaster_, viewSlave_})
      if (fd >= 0) close(fd);
  }

  void Start() {
    struct winsize ws {};
    ws.ws_col = kColumns;
    ws.ws_row = 25;
    char viewName[128] = {};
    ASSERT_EQ(openpty(&viewMaster_, &viewSlave_, viewName, nullptr, &ws), 0);
    fcntl(viewMaster_, F_SETFD, FD_CLOEXEC);
    fcntl(viewSlave_, F_SETFD, FD_CLOEXEC);
    testsupport::DialOptions options;
    options.program = program_;
    options.args = {door_.dos()};
    options.cwd = door_.host();
    options.env = {{"VDOS_COM1", GetParam() ? "fd:3,telnet,utf8" : "fd:3,utf8"},
                   {"VDOS_CONSOLE", viewName},
                   {"VDOS_CLOCK", "skip"}};
    caller_.Dial(options);
  }

  // Takes what arrived on the caller's line and the sysop's terminal, waiting up to waitMs.
  bool Pump(int waitMs) {
    pollfd fds[2] = {{caller_.fd(), POLLIN, 0}, {viewMaster_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return false;
    bool any = false;
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0 && caller_.ReadSome(Ms(0))) {
      const std::string& text = caller_.Received();
      caller_screen_.Write(std::string_view(text).substr(fed_));
      fed_ = text.size();
      any = true;
    }
    if (fds[1].revents & POLLIN) {
      char buffer[8192];
      const ssize_t n = read(viewMaster_, buffer, sizeof buffer);
      if (n > 0) {
        sysop_.Write(std::string_view(buffer, static_cast<std::size_t>(n)));
        any = true;
      }
    }
    return any;
  }

  // The caller's bytes without telnet.
  const std::string& Text() const { return caller_.Received(); }

  // Reads until text appears after from, then until both screens agree on rows 1-23.
  void AtKeyWait(const std::string& text, std::size_t from, const char* where) {
    SCOPED_TRACE(where);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Text().find(text, from) == std::string::npos) {
      ASSERT_TRUE(std::chrono::steady_clock::now() < deadline && (Pump(100) || true)) << Text();
    }
    for (;;) {
      const auto [row, column] = FirstDifference(caller_screen_, sysop_);
      if (row == 0) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        const Cell a = caller_screen_.At(row, column);
        const Cell b = sysop_.At(row, column);
        FAIL() << "row " << row << " column " << column << ": caller U+" << std::hex << a.character
               << " fg " << std::dec << a.foreground << " bg " << a.background << ", sysop U+"
               << std::hex << b.character << " fg " << std::dec << b.foreground << " bg "
               << b.background << "\ncaller: " << caller_screen_.Row(row)
               << "\nsysop:  " << sysop_.Row(row);
      }
      Pump(100);
    }
  }

  void Send(std::string_view bytes) { caller_.Send(bytes); }

  // The door's end; both terminals are read meanwhile, so that neither holds it up.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!caller_.LineClosed() && std::chrono::steady_clock::now() < deadline) Pump(20);
    const int code = caller_.WaitForExit();
    while (Pump(0)) {
    }
    return code;
  }

  using Ms = testsupport::ScriptedCaller::Ms;
  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
  testsupport::ScriptedCaller caller_{
      testsupport::Link::kSocketPair,
      GetParam() ? testsupport::Coding::kTelnet : testsupport::Coding::kPlain};
  int viewMaster_ = -1;
  int viewSlave_ = -1;
  std::size_t fed_ = 0;  // of the caller's bytes, what its screen has had
  Terminal caller_screen_{24, kColumns};
  Terminal sysop_{25, kColumns};
};

TEST_P(AnsdoorUtf8, CallersScreenIsTheSysopsCellForCell) {
  Start();
  AtKeyWait(kMenuPrompt, 0, "menu");
  std::size_t from = Text().size();
  Send("?");
  AtKeyWait(kEnterPrompt, from, "help");
  // The help file's characters as UTF-8, its form feed as a clear.
  EXPECT_NE(Text().find("\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2557", from),
            std::string::npos);
  EXPECT_NE(Text().find("\u2551 Caf\u00e9 \u2551 \u00fcber \u00e4\u00f6\u00fc \u00df", from),
            std::string::npos);
  EXPECT_NE(Text().find("\u2591\u2592\u2593\u2588 \u25a0 \u00bd \u00b0 \u00a3", from),
            std::string::npos);
  EXPECT_NE(Text().find("\x1b[H\x1b[2J", from), std::string::npos);
  from = Text().size();
  Send("\r");
  AtKeyWait(kMenuPrompt, from, "menu after help");
  from = Text().size();
  Send("1");
  AtKeyWait(kMenuPrompt, from, "menu with vacation mail on");
  // Characters code page 437 lacks are no keys: not the "?" of the help.
  from = Text().size();
  Send(
      "\u20ac\U0001F600\x80"
      "1");
  AtKeyWait(kEnterPrompt, from, "already on");
  EXPECT_EQ(Text().find("Caf\u00e9", from), std::string::npos) << "the help was shown";
  from = Text().size();
  Send("\r");
  AtKeyWait(kMenuPrompt, from, "menu again");
  from = Text().size();
  Send("4");
  EXPECT_EQ(Wait(), 0);
  EXPECT_NE(Text().find("Returning you to DEMO BBS", from), std::string::npos);
  std::size_t squares = 0;
  for (std::size_t at = Text().find("\u25a0", from); at != std::string::npos;
       at = Text().find("\u25a0", at + 1))
    ++squares;
  EXPECT_EQ(squares, 5u);
  // Nothing but UTF-8 on the line, and no form feed left in it.
  EXPECT_TRUE(ValidUtf8(Text()));
  EXPECT_EQ(Text().find('\x0C'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, AnsdoorUtf8, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Telnet" : "Plain";
                         });

}  // namespace
