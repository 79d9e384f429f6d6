// The screen and window manager on the video memory: attributes, frames and boxes,
// the exploding box, region copies, moves and scrolls, and window errors.
#include "kit/windows.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/session.h"
#include "platform/base/clock.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/dos/dos.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/largest_free_block.h"
#include "platform/memory/memory.h"
#include "support/free_memory.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::size_t kScreenBytes = kColumns * kRows * 2;

// Columns and rows count from 1, so (1, 1) is offset 0 and (80, 25) is offset 3998. The pointer
// leads to the character, with the attribute in the byte after it.
uint8_t* CellAt(int column, int row) {
  return platform::memory::At(0xB800, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2));
}

struct Cell {
  uint8_t character = 0;
  uint8_t attribute = 0;
  // Compares character and attribute, so comparing two Screen vectors checks both bytes of all
  // 2000 cells.
  bool operator==(const Cell&) const = default;
};

// The whole screen, cell (column, row) at index (row - 1) * 80 + column - 1.
using Screen = std::vector<Cell>;

// Copies the cells straight out of memory, without the kit's video routines. The result stays as
// it was when the screen changes later, and taking it causes no status port reads.
Screen Snapshot() {
  Screen screen(kColumns * kRows);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      screen[(row - 1) * kColumns + column - 1] = {CellAt(column, row)[0], CellAt(column, row)[1]};
    }
  }
  return screen;
}

// Returns a reference so that a test can edit its expected screen in place. Tests that hold a
// const snapshot cast the const away to call this, and then only read.
Cell& At(Screen& screen, int column, int row) {
  return screen[(row - 1) * kColumns + column - 1];
}

// Every cell different from its neighbours, none blank.
void PaintPattern() {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      // A step right moves one letter on and a step down moves seven, so a copy that is off by one
      // cell gives the wrong letter. Cell (1, 1) is 'A' + 8, an 'I'.
      CellAt(column, row)[0] = static_cast<uint8_t>('A' + (row * 7 + column) % 26);
      // The sum outgrows a byte from row 16 on and the cast wraps it: row 25, column 1 gives 401,
      // stored as 0x91.
      CellAt(column, row)[1] = static_cast<uint8_t>(row * 16 + column % 16);
    }
  }
}

class WindowsTest : public ::testing::Test {
 protected:
  // Table tests also call this before each case, to start again from a blank screen, fresh kit
  // state and a fresh heap.
  void SetUp() override {
    kit::ResetKit();
    platform::memory::ResetMemory();
    std::memset(CellAt(1, 1), 0, kScreenBytes);
  }
  void TearDown() override {
    kit::ResetKit();
    platform::memory::ResetMemory();
  }
};

TEST_F(WindowsTest, MakeAttrCombinesAndSpills) {
  struct Row {
    uint8_t foreground, background, attribute;
  };
  // The last two rows have a foreground above 15, which is not masked and spills into the
  // background bits: 18 on 0 is 0x12. The two parts are combined with OR, not added: 20 on 1 is
  // 0x14 | 0x10 = 0x14, where a sum would give 0x24.
  constexpr Row kRowsOfCase[] = {{15, 1, 0x1F}, {7, 0, 0x07},  {0, 7, 0x70},
                                 {14, 4, 0x4E}, {18, 0, 0x12}, {20, 1, 0x14}};
  for (const Row& r : kRowsOfCase) {
    SCOPED_TRACE(std::to_string(r.foreground) + " on " + std::to_string(r.background));
    EXPECT_EQ(kit::MakeAttr(r.foreground, r.background), r.attribute);
  }
}

TEST_F(WindowsTest, RepeatCharCounts) {
  struct Row {
    uint8_t count;
    std::string text;
  };
  // Counts from 0 to 80 are taken as they are. A count above 80 gives a single character, not a
  // string cut to 80.
  const Row kRowsOfCase[] = {{0, ""},   {1, "-"},   {80, std::string(80, '-')},
                             {81, "-"}, {255, "-"}, {3, "---"}};
  for (const Row& r : kRowsOfCase) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(kit::RepeatChar(r.count, '-'), r.text);
  }
}

TEST_F(WindowsTest, FillRegionTakesARightEdgePastTheScreenAsColumn80) {
  PaintPattern();
  Screen expected = Snapshot();
  for (int row = 3; row <= 4; ++row) {
    // The right edge of 200 is taken as 80, so the fill covers 11 columns in two rows. Comparing
    // the whole screen also catches a fill that runs on into the following row.
    for (int column = 70; column <= 80; ++column) At(expected, column, row) = {' ', 0x1E};
  }
  kit::FillRegion(70, 3, 200, 4, 14, 1);
  EXPECT_EQ(Snapshot(), expected);
}

TEST_F(WindowsTest, StatusBarBoxPaintsItsTwoRowsOnly) {
  PaintPattern();
  Screen expected = Snapshot();
  for (int row = 24; row <= 25; ++row) {
    // Frame type 0 draws its border with blanks, and a box two rows high has no inside, so both
    // rows end up as blanks in 0x70, colour 0 on 7.
    for (int column = 1; column <= 80; ++column) At(expected, column, row) = {' ', 0x70};
  }
  kit::DrawBox(1, 24, 80, 25, 0, 7, 0);
  EXPECT_EQ(Snapshot(), expected);
}

TEST_F(WindowsTest, DrawFrameStylesDrawTheBorderOnly) {
  struct Row {
    uint16_t frameType;
    uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
  };
  // Types 0 to 4 select a fixed set of line characters. For the other types listed, the low byte
  // is itself the character for the whole border: 42 is '*', and 0x0141 leaves 0x41, 'A'.
  constexpr Row kFrames[] = {
      {0, ' ', ' ', ' ', ' ', ' ', ' '},       {1, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
      {2, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA}, {3, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
      {4, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3}, {42, '*', '*', '*', '*', '*', '*'},
      {0x0141, 'A', 'A', 'A', 'A', 'A', 'A'},  // only the low byte is a character
  };
  for (const Row& f : kFrames) {
    SCOPED_TRACE(f.frameType);
    SetUp();
    PaintPattern();
    // The expected screen starts as the pattern and only border cells are replaced, so the
    // comparison fails if DrawFrame touches the inside or anything around the frame.
    Screen expected = Snapshot();
    // Foreground 14 on background 3.
    constexpr uint8_t kAttr = 0x3E;
    At(expected, 5, 4) = {f.topLeft, kAttr};
    At(expected, 15, 4) = {f.topRight, kAttr};
    At(expected, 5, 9) = {f.bottomLeft, kAttr};
    At(expected, 15, 9) = {f.bottomRight, kAttr};
    // The corners are set above, so the horizontal lines run only between them, from column 6 to
    // 14.
    for (int column = 6; column <= 14; ++column) {
      At(expected, column, 4) = {f.horizontal, kAttr};
      At(expected, column, 9) = {f.horizontal, kAttr};
    }
    for (int row = 5; row <= 8; ++row) {
      At(expected, 5, row) = {f.vertical, kAttr};
      At(expected, 15, row) = {f.vertical, kAttr};
    }
    kit::DrawFrame(5, 4, 15, 9, 14, 3, f.frameType);
    EXPECT_EQ(Snapshot(), expected);
  }
}

TEST_F(WindowsTest, OneRowFrameDrawsTheBottomLineOverTheTop) {
  kit::DrawFrame(1, 1, 4, 1, 7, 0, 1);
  // The bottom-left corner, two horizontal lines and the bottom-right corner. With both edges on
  // one row the bottom line is drawn last, so its corners replace those of the top line.
  const std::string expected = "\xC0\xC4\xC4\xD9";
  for (int column = 1; column <= 4; ++column) {
    // char may be signed, and 0xC0 would then compare as a negative number; the cast prevents
    // that.
    EXPECT_EQ(CellAt(column, 1)[0], static_cast<uint8_t>(expected[column - 1]));
  }
  // A frame one row high must not reach into the row below.
  EXPECT_EQ(CellAt(1, 2)[0], 0);
}

TEST_F(WindowsTest, DrawBoxFillsTheInside) {
  PaintPattern();
  kit::DrawBox(10, 5, 14, 8, 15, 1, 2);
  // The border takes columns 10 and 14 and rows 5 and 8, which leaves columns 11 to 13 of rows 6
  // and 7 as the inside.
  for (int row = 6; row <= 7; ++row) {
    for (int column = 11; column <= 13; ++column) {
      EXPECT_EQ(CellAt(column, row)[0], ' ');
      EXPECT_EQ(CellAt(column, row)[1], 0x1F);
    }
  }
  EXPECT_EQ(CellAt(10, 5)[0], 0xC9);
  EXPECT_EQ(CellAt(14, 8)[0], 0xBC);
}

TEST_F(WindowsTest, ExplodeBoxGrowsInCountedPassesToTheFullBox) {
  struct Row {
    const char* name;
    uint16_t x1, y1, x2, y2;
    int32_t delay;
    uint16_t passes;
  };
  // The first two cases differ only in the delay: pausing between passes must change neither the
  // number of passes nor the final screen.
  constexpr Row kCases[] = {
      // Step 1; start box columns 39-42, rows 7-10; the left edge needs 38 passes.
      {"sysop information box", 1, 2, 79, 14, 100, 38},
      {"sysop information box with a real busy-wait", 1, 2, 79, 14, 1, 38},
      // Taller than half its width: step 2; rows 12-15 need 11 passes to reach 1 and 25.
      {"tall box", 30, 1, 50, 25, 100, 11},
      // Narrower and lower than 4: the start box is the whole box.
      {"small box", 10, 10, 12, 11, 100, 1},
  };
  for (const Row& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The reference is the same box drawn directly. The screen is then cleared again, so that a
    // match can only come from the exploding box.
    kit::DrawBox(c.x1, c.y1, c.x2, c.y2, 15, 0, 2);
    const Screen finalBox = Snapshot();
    SetUp();
    // Set after SetUp, so that its reset of the kit state cannot undo it.
    kit::Windows().ExplodeDelay = c.delay;
    EXPECT_EQ(kit::ExplodeBoxPasses(c.x1, c.y1, c.x2, c.y2, 15, 0, 2), c.passes);
    EXPECT_EQ(Snapshot(), finalBox);
  }
}

// With no pause between passes only the last box is drawn: the screen it leaves, around
// the box too, is the one every pass drawn in turn leaves.
TEST_F(WindowsTest, ExplodeBoxWithoutPausesLeavesTheScreenThatEveryPassLeaves) {
  struct Row {
    const char* name;
    uint16_t x1, y1, x2, y2;
  };
  // The shapes include the limits: a box that ends in column 80, one whose top and bottom rows
  // coincide, and one that is only two border columns wide with no inside.
  constexpr Row kCases[] = {
      {"sysop information box", 1, 2, 79, 14},
      {"to the last column", 40, 3, 80, 9},
      {"tall box", 30, 1, 50, 25},
      {"one row high", 5, 7, 60, 7},
      {"two columns wide", 20, 4, 21, 20},
      {"small box", 10, 10, 12, 11},
  };
  for (const Row& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The pattern makes cells outside the box visible to the comparison, which a blank screen
    // would not do.
    PaintPattern();
    kit::Windows().ExplodeDelay = 1;  // a real busy-wait between passes: each is drawn
    const uint16_t passes = kit::ExplodeBoxPasses(c.x1, c.y1, c.x2, c.y2, 14, 1, 1);
    const Screen everyPass = Snapshot();
    // Repainting overwrites all 2000 cells, so both runs start from the same screen and differ
    // only in the delay.
    PaintPattern();
    kit::Windows().ExplodeDelay = 100;
    // The number of passes returned stays the same although only the last box is drawn.
    EXPECT_EQ(kit::ExplodeBoxPasses(c.x1, c.y1, c.x2, c.y2, 14, 1, 1), passes);
    EXPECT_EQ(Snapshot(), everyPass);
  }
}

// Watches the cell writes through the snow check: every cell access reads the status
// port once when it reports the vertical retrace.
class CountingStatusPort : public platform::InterruptResponder {
 public:
  void Interrupt(uint8_t, platform::Registers&) override {}
  uint8_t PortIn(uint16_t) override {
    // The status is read before the cell is accessed, so at read n the screen shows the first n -
    // 1 accesses. The snapshot itself reads memory directly and does not count.
    if (++reads == snapshotAtRead) snapshot = Snapshot();
    // Bits 0 and 3 are both set, display disabled and vertical retrace, so a cell access goes
    // ahead after this one read.
    return 0x09;
  }
  int reads = 0;
  // Number of the read at which to take the snapshot, counting from 1. The default of 0 is not
  // reached, so no snapshot is taken.
  int snapshotAtRead = 0;
  Screen snapshot;
};

TEST_F(WindowsTest, ExplodeBoxStartsFromTheCentre) {
  // The first pass is a 4 x 4 box: 12 frame cells and 4 inside, so the 17th access
  // starts the second pass.
  CountingStatusPort port;
  port.snapshotAtRead = 17;
  platform::InstallResponder(&port);
  kit::Session().SnowCheck = true;
  kit::ExplodeBox(1, 2, 79, 14, 15, 0, 2);
  // port is local to the test and has to be taken out before it goes out of scope.
  platform::InstallResponder(nullptr);

  std::memset(CellAt(1, 1), 0, kScreenBytes);
  // The scripted port is gone, so the reference box is drawn without status reads.
  kit::Session().SnowCheck = false;
  // Columns 39 to 42 and rows 7 to 10 are the 4 x 4 start box in the middle of the full one.
  kit::DrawBox(39, 7, 42, 10, 15, 0, 2);
  EXPECT_EQ(port.snapshot, Snapshot());
  // 38 growing passes and the final box, all of them through the port.
  EXPECT_GT(port.reads, 17);
}

TEST_F(WindowsTest, ReadRegionLaysRowsOutWithoutGaps) {
  PaintPattern();
  // Two columns by two rows of two-byte cells, exactly 8 bytes.
  std::vector<uint8_t> buffer(8, 0);
  kit::ReadRegion(79, 1, 80, 2, buffer.data());
  // The second screen row follows directly after the first in the buffer, without the 156 bytes
  // that separate them on the screen.
  const std::vector<uint8_t> expected = {CellAt(79, 1)[0], CellAt(79, 1)[1], CellAt(80, 1)[0],
                                         CellAt(80, 1)[1], CellAt(79, 2)[0], CellAt(79, 2)[1],
                                         CellAt(80, 2)[0], CellAt(80, 2)[1]};
  EXPECT_EQ(buffer, expected);
  std::memset(CellAt(1, 1), 0, kScreenBytes);
  // Writing to another place shows that the buffer holds only the rectangle's cells and nothing
  // about their position.
  kit::WriteRegion(1, 20, 2, 21, buffer.data());
  // Bytes 6 and 7 are the fourth cell, the bottom right one, which lands in column 2 of row 21.
  EXPECT_EQ(CellAt(2, 21)[0], expected[6]);
  EXPECT_EQ(CellAt(2, 21)[1], expected[7]);
  EXPECT_EQ(CellAt(3, 20)[0], 0);
}

TEST_F(WindowsTest, MoveRegionCopiesOverlappingRectangles) {
  struct Row {
    const char* name;
    uint8_t x1, y1, x2, y2, column, row;
  };
  // The overlapping moves go in different directions because each needs its own copy order: a
  // plain forward copy would overwrite source cells before reading them when the target lies
  // further on.
  constexpr Row kMoves[] = {
      {"down and right", 10, 5, 30, 10, 12, 6},
      {"up and left", 10, 5, 30, 10, 8, 4},
      {"full screen up one row", 1, 2, 80, 25, 1, 1},
      {"full width down one row", 1, 1, 80, 24, 1, 2},
      {"right on the same rows", 10, 5, 30, 10, 15, 5},
      {"left on the same rows", 10, 5, 30, 10, 3, 5},
      {"apart", 1, 1, 5, 2, 70, 20},
  };
  // Moved within video memory, and cell by cell through a copy when every access waits
  // for a retrace: the same screen either way.
  for (const bool snowCheck : {false, true})
    for (const Row& m : kMoves) {
      SCOPED_TRACE(testing::Message() << m.name << (snowCheck ? ", snow check" : ""));
      SetUp();
      kit::Session().SnowCheck = snowCheck;
      PaintPattern();
      const Screen before = Snapshot();
      // Built by reading from before and writing to expected, so overlap cannot disturb the model.
      Screen expected = before;
      for (int row = m.y1; row <= m.y2; ++row) {
        for (int column = m.x1; column <= m.x2; ++column) {
          // A cell keeps its distance from the top left corner: in the first case (10, 5) goes to
          // (12, 6) and (30, 10) to (32, 11).
          At(expected, m.column + column - m.x1, m.row + row - m.y1) =
              At(const_cast<Screen&>(before), column, row);
        }
      }
      // An old error is left standing to show that a successful move clears it.
      kit::Windows().LastWinError = 5;
      kit::MoveRegion(m.x1, m.y1, m.x2, m.y2, m.column, m.row);
      kit::Session().SnowCheck = false;
      EXPECT_EQ(kit::Windows().LastWinError, 0);
      EXPECT_EQ(Snapshot(), expected);
    }
}

TEST_F(WindowsTest, MoveRegionNeedsAHeapBlockAsLargeAsTheRegion) {
  PaintPattern();
  const Screen before = Snapshot();
  testsupport::LeaveLargestFreeBlock(0);  // 3 x 2 cells need 12 bytes
  kit::MoveRegion(1, 1, 3, 2, 10, 10);
  EXPECT_EQ(kit::Windows().LastWinError, 9);
  EXPECT_EQ(Snapshot(), before);

  // Starts from a fresh heap, so that a different largest block can be left.
  platform::memory::ResetMemory();
  testsupport::LeaveLargestFreeBlock(1);  // 16 bytes
  kit::MoveRegion(1, 1, 3, 2, 10, 10);
  EXPECT_EQ(kit::Windows().LastWinError, 0);
  // The bottom right cell of the region, (3, 2), lands two columns and one row from (10, 10).
  EXPECT_EQ(CellAt(12, 11)[0], At(const_cast<Screen&>(before), 3, 2).character);
}

// Model of one scroll step: contents move one cell, the vacated line keeps its colours.
Screen Scrolled(Screen screen, int direction, int x1, int y1, int x2, int y2) {
  const Screen before = screen;
  // Reads from the untouched copy, so the order of the loops below does not matter, although
  // screen is changed as they go.
  auto old = [&before](int column, int row) { return before[(row - 1) * kColumns + column - 1]; };
  for (int row = y1; row <= y2; ++row) {
    for (int column = x1; column <= x2; ++column) {
      Cell& cell = At(screen, column, row);
      // Directions 0 to 3 are up, down, left and right. The vacated line is the one on the side
      // the contents move away from, such as the bottom row for up.
      const bool vacated = (direction == 0 && row == y2) || (direction == 1 && row == y1) ||
                           (direction == 2 && column == x2) || (direction == 3 && column == x1);
      // Tested first, because a vacated cell has no source inside the region: scrolling up, row y2
      // would otherwise take its contents from row y2 + 1.
      if (vacated) {
        cell.character = ' ';
      } else if (direction == 0) {
        cell = old(column, row + 1);
      } else if (direction == 1) {
        cell = old(column, row - 1);
      } else if (direction == 2) {
        cell = old(column + 1, row);
      } else {
        cell = old(column - 1, row);
      }
    }
  }
  return screen;
}

TEST_F(WindowsTest, ScrollRegionOutputAreaAboveTheStatusBar) {
  PaintPattern();
  const Screen before = Snapshot();
  // Scrolls rows 1 to 23 up by one; rows 24 and 25 must stay as they are.
  kit::ScrollRegion(0, 1, 1, 80, 23);
  const Screen after = Snapshot();
  for (int column = 1; column <= 80; ++column) {
    for (int row = 1; row <= 22; ++row) {
      // Index row * 80 is the start of the following row, as row counts from 1 and the index from
      // 0.
      ASSERT_EQ(after[(row - 1) * 80 + column - 1], before[row * 80 + column - 1]);
    }
    // The vacated row 23 is blanked but keeps the attributes it had before the scroll.
    EXPECT_EQ(after[22 * 80 + column - 1].character, ' ');
    EXPECT_EQ(after[22 * 80 + column - 1].attribute, before[22 * 80 + column - 1].attribute);
    EXPECT_EQ(after[23 * 80 + column - 1], before[23 * 80 + column - 1]);
    EXPECT_EQ(after[24 * 80 + column - 1], before[24 * 80 + column - 1]);
  }
}

TEST_F(WindowsTest, ScrollRegionInEveryDirection) {
  constexpr const char* kNames[] = {"up", "down", "left", "right"};
  for (int direction = 0; direction <= 3; ++direction) {
    SCOPED_TRACE(kNames[direction]);
    SetUp();
    PaintPattern();
    const Screen expected = Scrolled(Snapshot(), direction, 10, 5, 20, 8);
    kit::ScrollRegion(static_cast<uint8_t>(direction), 10, 5, 20, 8);
    EXPECT_EQ(Snapshot(), expected);
  }
}

TEST_F(WindowsTest, ScrollLeftBlanksTheRightColumn) {
  PaintPattern();
  const Screen before = Snapshot();
  kit::ScrollRegion(2, 10, 5, 20, 8);
  // Column 20 is vacated and keeps its colours, while its old character has moved to column 19.
  for (int row = 5; row <= 8; ++row) {
    EXPECT_EQ(CellAt(20, row)[0], ' ');
    EXPECT_EQ(CellAt(20, row)[1], At(const_cast<Screen&>(before), 20, row).attribute);
    EXPECT_EQ(CellAt(19, row)[0], At(const_cast<Screen&>(before), 20, row).character);
  }
}

TEST_F(WindowsTest, ScrollRegionOtherDirectionsAndNoHeapLeaveTheScreen) {
  PaintPattern();
  const Screen before = Snapshot();
  // An unknown direction does nothing to the screen but still clears the old error.
  kit::Windows().LastWinError = 3;
  kit::ScrollRegion(4, 10, 5, 20, 8);
  EXPECT_EQ(kit::Windows().LastWinError, 0);
  EXPECT_EQ(Snapshot(), before);

  // Without a free block the scroll fails with error 9 in all four directions, and the vacated
  // line must not be blanked either.
  testsupport::LeaveLargestFreeBlock(0);
  for (uint8_t direction = 0; direction <= 3; ++direction) {
    SCOPED_TRACE(direction);
    kit::ScrollRegion(direction, 1, 1, 80, 23);
    EXPECT_EQ(kit::Windows().LastWinError, 9);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST(WinErrorText, TableOfTexts) {
  struct Row {
    uint16_t number;
    const char* text;
  };
  // The numbers 0, 14 and 65535 show that anything outside 1 to 13 gets the same fallback text,
  // while 12 has a text of its own.
  constexpr Row kTexts[] = {
      {0, "?) -- Utterly confused"},
      {1, "Max screens exceeded"},
      {2, "Max Windows Exceeded"},
      {3, "Insufficient memory to create screen"},
      {4, "Screen not saved cannot activate."},
      {5, "Screen has not been created - cannot activate"},
      {6, "Screen has not been created - cannot dispose"},
      {7, "Screen has not been created - cannot restore"},
      {8, "Screen does not exist cannot clear"},
      {9, "Insufficient memory for Screen Copy/Move"},
      {10, "Visible screen must be active for Window operations"},
      {11, "Visible screen must be active for Message operations"},
      {12, "Unknown window error"},
      {13, "Can only save 25 screen lines - check CONST SavedLines"},
      {14, "?) -- Utterly confused"},
      {65535, "?) -- Utterly confused"},
  };
  for (const Row& r : kTexts) {
    SCOPED_TRACE(r.number);
    EXPECT_EQ(kit::WinErrorText(r.number), r.text);
  }
}

TEST_F(WindowsTest, WinErrorOnlyRecordsWhileReportingIsOff) {
  platform::console::ResetConsole();
  platform::console::ClearScreen();
  // Taken after the console is cleared, so the comparison shows only what WinError does.
  const Screen before = Snapshot();
  kit::WinError(9);
  EXPECT_EQ(kit::Windows().LastWinError, 9);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(platform::console::CursorRow(), 1);
}

// Thrown in place of ending the process. It carries the exit code out of WinError and back to the
// test.
struct ProgramEnded {
  int code = 0;
};
void EndByThrow(int code) {
  throw ProgramEnded{code};
}

TEST_F(WindowsTest, WinErrorReportWritesTheLineWaitsAndEndsWithZero) {
  // Adds up the delays asked for, so the pause of at least five seconds can be checked below.
  platform::VirtualClock clock;
  platform::InstallClock(&clock);
  platform::SetProcessEnd(EndByThrow);
  platform::console::ResetConsole();
  platform::console::ClearScreen();
  kit::Windows().WinErrorReport = 1;
  // Not a code that is expected, so a WinError that simply returns cannot pass for an end with
  // code 0.
  int code = -1;
  try {
    kit::WinError(9);
  } catch (const ProgramEnded& end) {
    code = end.code;
  }
  // Both hooks are taken out after the catch, so this also happens when WinError returns without
  // throwing. clock is local and must not stay installed.
  platform::SetProcessEnd(nullptr);
  platform::InstallClock(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kit::Windows().LastWinError, 9);
  EXPECT_GE(clock.TotalDelayedMs(), 5000u);
  std::string line;
  for (int column = 1; column <= 80; ++column)
    line.push_back(static_cast<char>(CellAt(column, 1)[0]));
  // Cuts the blanks that fill up the row. On a fully blank row find_last_not_of gives npos, and
  // adding 1 wraps to 0, which leaves an empty string.
  EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1),
            "Fatal Error (Win -- Insufficient memory for Screen Copy/Move");
  EXPECT_EQ(platform::console::CursorRow(), 2);  // written as a line
}

}  // namespace
