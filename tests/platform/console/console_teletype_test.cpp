// The teletype console on the video memory cells: writing, wrap, scroll, control
// characters, colours, clearing and cursor moves, with the view off (memory only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/memory/memory.h"

namespace console = platform::console;

namespace {

// Checks the text console by writing through its calls and then reading the character and
// attribute bytes straight out of video memory. SetUp leaves a cleared screen in colour 7 on 0, so
// a test starts from blank cells of attribute 0x07 with the cursor at column 1, row 1. Cell turns
// a 1-based column and row into an address, Char, Attr and Row read through it, and ExpectCursor
// asks the console itself. Colours and cursor carry over from call to call, so a test sets them
// ahead of the write it checks.
class TeletypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VDOS_CONSOLE", "none", 1);
    console::ResetConsole();
    // Both colours come before ClearScreen because clearing fills the cells with the attribute in
    // force.
    console::SetTextColour(7);
    console::SetBackground(0);
    console::ClearScreen();
  }

  static uint8_t Char(int column, int row) { return Cell(column, row)[0]; }
  static uint8_t Attr(int column, int row) { return Cell(column, row)[1]; }
  static std::string Row(int row, int columns = console::kColumns) {
    std::string text;
    for (int column = 1; column <= columns; ++column) text += static_cast<char>(Char(column, row));
    return text;
  }
  static const uint8_t* Cell(int column, int row) {
    // A cell is two bytes, character then attribute, and a row is 80 cells: column 10 of row 3 is
    // cell 2 * 80 + 9 = 169, at offset 338.
    return platform::memory::At(0xB800, static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2));
  }
  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(console::CursorColumn(), column);
    EXPECT_EQ(console::CursorRow(), row);
  }
};

TEST_F(TeletypeTest, WritesAtTheCursorInTheCurrentAttribute) {
  console::MoveCursor(10, 3);
  console::SetTextColour(14);
  console::SetBackground(1);
  console::Write("Hi");
  EXPECT_EQ(Char(10, 3), 'H');
  EXPECT_EQ(Char(11, 3), 'i');
  // The background is the high four bits and the text colour the low four: 1 * 16 + 14 = 0x1E.
  EXPECT_EQ(Attr(10, 3), 0x1E);
  ExpectCursor(12, 3);
}

TEST_F(TeletypeTest, WrapsAtColumn80) {
  console::MoveCursor(79, 5);
  console::Write("abc");
  EXPECT_EQ(Char(79, 5), 'a');
  EXPECT_EQ(Char(80, 5), 'b');
  EXPECT_EQ(Char(1, 6), 'c');
  ExpectCursor(2, 6);
}

TEST_F(TeletypeTest, LineFeedOnTheLastRowScrollsKeepingAttributes) {
  console::MoveCursor(1, 2);
  console::SetTextColour(12);
  console::Write("second");
  console::MoveCursor(1, 25);
  console::SetTextColour(10);
  console::Write("bottom");
  // Changed only after "bottom" is written, so 0x4A can come from nothing but the row scrolled in;
  // the moved rows must keep 0x0C and 0x0A.
  console::SetBackground(4);
  console::Write("\n");
  EXPECT_EQ(Row(1, 6), "second");
  EXPECT_EQ(Attr(1, 1), 0x0C);
  EXPECT_EQ(Row(24, 6), "bottom");
  EXPECT_EQ(Attr(1, 24), 0x0A);
  // The new bottom row is blank in the attribute in force.
  EXPECT_EQ(Row(25), std::string(80, ' '));
  EXPECT_EQ(Attr(40, 25), 0x4A);
  ExpectCursor(7, 25);  // LF alone keeps the column
}

TEST_F(TeletypeTest, WrapOnTheLastCellScrolls) {
  console::MoveCursor(80, 25);
  // The scroll comes with the write into the last cell, not with the next character, so Z is
  // already on row 24 here.
  console::Write("Z");
  EXPECT_EQ(Char(80, 24), 'Z');
  ExpectCursor(1, 25);
}

TEST_F(TeletypeTest, ControlCharacters) {
  struct Case {
    const char* name;
    int startColumn;
    std::string bytes;
    int column;
  };
  const Case cases[] = {
      {"BS moves left", 5, "\b", 4},      {"BS at column 1 stays", 1, "\b", 1},
      {"BS does not erase", 3, "x\b", 3}, {"CR to column 1", 40, "\r", 1},
      {"BEL moves nothing", 7, "\a", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::ClearScreen();
    console::MoveCursor(static_cast<uint8_t>(c.startColumn), 4);
    console::Write(c.bytes);
    ExpectCursor(c.column, 4);
  }
  EXPECT_EQ(Char(3, 4), ' ');  // BEL drew no glyph
  console::ClearScreen();
  console::MoveCursor(3, 4);
  // The x moves the cursor to column 4 and BS brings it back to 3, where the x must still stand.
  console::Write("x\b");
  EXPECT_EQ(Char(3, 4), 'x');
}

TEST_F(TeletypeTest, WriteLineEndsWithCrLf) {
  console::MoveCursor(20, 7);
  console::WriteLine("line");
  ExpectCursor(1, 8);
}

TEST_F(TeletypeTest, ClearScreenFillsInTheCurrentAttributeAndHomes) {
  console::Write("junk");
  console::SetTextColour(15);
  console::SetBackground(2);
  console::MoveCursor(30, 12);
  console::ClearScreen();
  ExpectCursor(1, 1);
  for (int row : {1, 12, 25}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Row(row), std::string(80, ' '));
    EXPECT_EQ(Attr(1, row), 0x2F);
    EXPECT_EQ(Attr(80, row), 0x2F);
  }
}

TEST_F(TeletypeTest, ClearToEndOfLineKeepsTheCursorAndTheLeftPart) {
  console::MoveCursor(1, 9);
  // Filling all 80 cells wraps the cursor to row 10, hence the move back to row 9 before clearing.
  console::Write(std::string(80, 'x'));
  console::MoveCursor(11, 9);
  console::SetBackground(3);
  console::ClearToEndOfLine();
  ExpectCursor(11, 9);
  EXPECT_EQ(Row(9), std::string(10, 'x') + std::string(70, ' '));
  EXPECT_EQ(Attr(10, 9), 0x07);
  EXPECT_EQ(Attr(11, 9), 0x37);
  EXPECT_EQ(Char(1, 10), ' ');  // the next row is untouched (it was blank)
}

TEST_F(TeletypeTest, MoveOutsideTheScreenIsIgnored) {
  console::MoveCursor(5, 6);
  // The first four pairs each break one bound by one; the whole move is dropped, so the coordinate
  // that was in range is not taken either.
  const int moves[][2] = {{0, 6}, {81, 6}, {5, 0}, {5, 26}, {255, 255}};
  for (const auto& move : moves) {
    SCOPED_TRACE(std::to_string(move[0]) + "," + std::to_string(move[1]));
    console::MoveCursor(static_cast<uint8_t>(move[0]), static_cast<uint8_t>(move[1]));
    ExpectCursor(5, 6);
  }
  console::MoveCursor(80, 25);
  ExpectCursor(80, 25);
}

TEST_F(TeletypeTest, ColoursAndBlink) {
  struct Case {
    uint8_t text, background, attribute;
  };
  // Adding 16 to a text colour asks for blink, which is bit 7 of the attribute: 16 + 14 on 1 gives
  // 0x80 + 0x10 + 0x0E = 0x9E.
  const Case cases[] = {
      {7, 0, 0x07}, {15, 0, 0x0F}, {4, 1, 0x14}, {16 + 14, 1, 0x9E}, {16 + 0, 7, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    console::SetTextColour(c.text);
    console::SetBackground(c.background);
    EXPECT_EQ(console::TextAttribute(), c.attribute);
  }
  // A later colour without blink switches blink off; the background stays.
  console::SetTextColour(2);
  EXPECT_EQ(console::TextAttribute(), 0x72);
}

TEST_F(TeletypeTest, OtherScreenAddress) {
  console::SetScreenAddress(0x9000, 0x0010);
  console::MoveCursor(1, 1);
  console::Write("Q");
  EXPECT_EQ(*platform::memory::At(0x9000, 0x0010), 'Q');
  // Char still reads segment 0xB800, so this shows the write went to the new address alone.
  EXPECT_NE(Char(1, 1), 'Q');
  // A screen that would run off the end of memory is refused.
  console::SetScreenAddress(0xFFFF, 0xFFF0);
  console::MoveCursor(2, 1);
  console::Write("R");
  // Column 2 lies one cell, two bytes, after 0x0010: the refused address left the earlier one in
  // force.
  EXPECT_EQ(*platform::memory::At(0x9000, 0x0012), 'R');
}

}  // namespace
