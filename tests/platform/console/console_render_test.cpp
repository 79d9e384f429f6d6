// The pure renderer of the sysop's view and the code page 437 glyphs; the rendered
// bytes are also run through a real terminal emulator (libvterm) to check what a
// terminal shows.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "platform/base/cp437.h"
#include "platform/console/terminal_view.h"

namespace console = platform::console;
using console::Frame;
using console::RenderFrame;
using console::TerminalSize;

namespace {

// What an xterm-like terminal shows after the bytes.
class Screen {
 public:
  Screen(int rows, int columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Screen() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell CellAt(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
    return cell;
  }
  uint32_t Glyph(int column, int row) const { return CellAt(column, row).chars[0]; }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

Frame Blank() {
  return Frame{};
}

TEST(RenderFrame, UnchangedFrameGivesNothing) {
  Frame frame = Blank();
  frame.At(3, 3) = {'A', 0x1E};
  frame.cursorColumn = 5;
  EXPECT_EQ(RenderFrame(true, frame, frame, {}), "");
}

TEST(RenderFrame, FirstFrameDrawsEverything) {
  Frame frame = Blank();
  frame.At(1, 1) = {'T', 0x07};
  frame.At(80, 25) = {'E', 0x4F};
  frame.cursorColumn = 2;
  frame.cursorRow = 1;
  Screen screen(25, 80);
  screen.Feed(RenderFrame(false, Blank(), frame, {}));
  EXPECT_EQ(screen.Glyph(1, 1), U'T');
  EXPECT_EQ(screen.Glyph(80, 25), U'E');
  EXPECT_EQ(screen.Cursor().row, 0);
  EXPECT_EQ(screen.Cursor().col, 1);
  // The bottom right cell did not scroll the screen.
  EXPECT_EQ(screen.Glyph(1, 1), U'T');
}

TEST(RenderFrame, OneChangedCellIsAShortSequence) {
  Frame last = Blank();
  Frame now = last;
  now.At(40, 12) = {'x', 0x07};
  const std::string bytes = RenderFrame(true, last, now, {});
  // Move there, the glyph in the unchanged rendition, back to the cursor.
  EXPECT_EQ(bytes, "\x1b[12;40H\x1b[0;37;40mx\x1b[0m\x1b[1;1H");
}

TEST(RenderFrame, OnlyTheChangedRunIsSent) {
  Frame last = Blank();
  for (int c = 1; c <= 80; ++c) last.At(c, 5) = {'-', 0x07};
  Frame now = last;
  now.At(10, 5) = {'a', 0x07};
  now.At(12, 5) = {'b', 0x07};  // a short gap is bridged
  now.At(60, 5) = {'c', 0x07};  // a long one is skipped with a move
  const std::string bytes = RenderFrame(true, last, now, {});
  EXPECT_NE(bytes.find("\x1b[5;10H"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("a-b"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[5;60H"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("-----"), std::string::npos) << bytes;
}

TEST(RenderFrame, CursorMoveAlone) {
  Frame last = Blank();
  Frame now = last;
  now.cursorColumn = 7;
  now.cursorRow = 3;
  EXPECT_EQ(RenderFrame(true, last, now, {}), "\x1b[3;7H");
}

TEST(AttributeSgr, ColoursAndBlink) {
  struct Case {
    uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},                             // light grey on black
      {0x01, "\x1b[0;34;40m"},                             // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},                             // PC red is ANSI 1
      {0x06, "\x1b[0;33;40m"},                             // brown
      {0x0E, "\x1b[0;93;40m"},                             // yellow: bright colours are 90-97
      {0x0F, "\x1b[0;97;40m"}, {0x70, "\x1b[0;30;47m"},    // black on grey, the status bar
      {0x1F, "\x1b[0;97;44m"}, {0x9E, "\x1b[0;5;93;44m"},  // blink
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(console::AttributeSgr(c.attribute), c.sgr);
  }
}

TEST(RenderFrame, ColoursReachTheTerminal) {
  Frame frame = Blank();
  frame.At(1, 24) = {'S', 0x70};
  frame.At(2, 24) = {'B', 0x9C};
  frame.At(3, 24) = {'w', 0x07};
  Screen screen(25, 80);
  screen.Feed(RenderFrame(false, Blank(), frame, {}));
  const VTermScreenCell grey = screen.CellAt(1, 24);
  EXPECT_EQ(grey.fg.indexed.idx, 0);
  EXPECT_EQ(grey.bg.indexed.idx, 7);
  const VTermScreenCell blink = screen.CellAt(2, 24);
  EXPECT_TRUE(blink.attrs.blink);
  EXPECT_EQ(blink.fg.indexed.idx, 9);  // bright red
  EXPECT_EQ(blink.bg.indexed.idx, 4);  // PC blue (1) is the terminal's colour 4
  const VTermScreenCell plain = screen.CellAt(3, 24);
  EXPECT_FALSE(plain.attrs.blink);
  EXPECT_EQ(plain.fg.indexed.idx, 7);
  // An incremental change from blink to plain switches blink off.
  Frame next = frame;
  next.At(2, 24) = {'B', 0x0C};
  screen.Feed(RenderFrame(true, frame, next, {}));
  EXPECT_FALSE(screen.CellAt(2, 24).attrs.blink);
  EXPECT_EQ(screen.CellAt(2, 24).bg.indexed.idx, 0);
}

TEST(RenderFrame, SmallTerminalGetsWhatFits) {
  Frame frame = Blank();
  frame.At(1, 1) = {'a', 0x07};
  frame.At(40, 10) = {'b', 0x07};
  frame.At(41, 10) = {'c', 0x07};
  frame.At(1, 11) = {'d', 0x07};
  frame.cursorColumn = 60;  // off this terminal: hidden
  const TerminalSize small{40, 10};
  Screen screen(10, 40);
  screen.Feed(RenderFrame(false, Blank(), frame, small));
  EXPECT_EQ(screen.Glyph(1, 1), U'a');
  EXPECT_EQ(screen.Glyph(40, 10), U'b');
  EXPECT_EQ(screen.Glyph(1, 10), U' ');  // no wrap, no scroll
  Frame next = frame;
  next.At(50, 5) = {'z', 0x07};
  next.At(1, 20) = {'z', 0x07};
  EXPECT_EQ(RenderFrame(true, frame, next, small), "");
}

TEST(Cp437, GlyphSpotChecks) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {'A', U'A'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x84, U'\u00E4'}, {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(platform::cp437::ToUnicode(c.byte), c.glyph);
    if (c.byte >= 0x80) {
      EXPECT_EQ(platform::cp437::FromUnicode(c.glyph), c.byte);
    }
  }
  EXPECT_FALSE(platform::cp437::FromUnicode(U'\u20AC').has_value());  // no euro sign
}

TEST(RenderFrame, GlyphsAreUtf8) {
  Frame last = Blank();
  Frame now = last;
  now.At(1, 1) = {0xC9, 0x07};
  now.At(2, 1) = {0x01, 0x07};
  const std::string bytes = RenderFrame(true, last, now, {});
  EXPECT_NE(bytes.find("\xE2\x95\x94\xE2\x98\xBA"), std::string::npos);  // ╔☺
  Screen screen(25, 80);
  screen.Feed(RenderFrame(false, Blank(), now, {}));
  EXPECT_EQ(screen.Glyph(1, 1), U'\u2554');
  EXPECT_EQ(screen.Glyph(2, 1), U'\u263A');
}

}  // namespace
