// The direct video writer: cell layout, wrapping into the next row, the DESQview
// buffer, and the retrace waits of the snow-safe path against a scripted status port.
#include "kit/video.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "kit/session.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/memory.h"

namespace {

constexpr uint16_t kColourSegment = 0xB800;
constexpr uint8_t kVertical = 0x08;
constexpr uint8_t kDisplayDisabled = 0x01;

// A CGA whose status register (3DAh) gives scripted values; after the script it reads
// "vertical retrace" so that a wrong wait cannot hang the test, and says so.
class StatusPortScript : public platform::InterruptResponder {
 public:
  // Interrupts are ignored; only the port reads matter to these tests.
  void Interrupt(uint8_t, platform::Registers&) override {}
  uint8_t PortIn(uint16_t port) override {
    // Counted before the callback runs, so a callback that looks at reads sees the number of the
    // read in progress, starting at 1.
    ++reads;
    if (port != 0x3DA) ++otherPorts;
    // Runs before the status value is returned, so the callback sees the screen as it is while the
    // writer is still waiting, and may also change it for the access that follows.
    if (onRead) onRead();
    if (script.empty()) {
      ++pastScript;
      return kVertical | kDisplayDisabled;
    }
    const uint8_t value = script.front();
    script.pop_front();
    return value;
  }

  // Status values still to be returned, one per read from the front, whatever port was asked for.
  std::deque<uint8_t> script;
  std::function<void()> onRead;
  int reads = 0;
  int otherPorts = 0;
  // Reads made after the script ran out. Zero shows that the writer made no more status reads than
  // scripted.
  int pastScript = 0;
};

uint8_t* Screen(uint16_t segment, uint16_t offset) {
  return platform::memory::At(segment, offset);
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::ResetKit();
    // 4000 bytes are 80 x 25 cells of two bytes. Starting from zero lets a test tell an untouched
    // cell from a written one.
    std::memset(Screen(kColourSegment, 0), 0, 4000);
    platform::InstallResponder(&port_);
  }
  void TearDown() override {
    // port_ belongs to the fixture, so it has to be taken out before the fixture is destroyed.
    platform::InstallResponder(nullptr);
    kit::ResetKit();
  }

  StatusPortScript port_;
};

TEST_F(VideoTest, WriteStoresCharacterAndAttributeWords) {
  kit::VideoWrite(1, 1, 0x70, "AB");
  // The two trailing zeros check that nothing is stored past the second cell.
  const uint8_t expected[] = {0x41, 0x70, 0x42, 0x70, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(Screen(kColourSegment, 0), expected, sizeof expected));
}

TEST_F(VideoTest, WriteContinuesInColumnOneOfTheNextRow) {
  kit::VideoWrite(80, 24, 0x1E, "XY");
  uint16_t segment = 0;
  uint16_t offset = 0;
  kit::CellAddress(80, 24, segment, offset);
  // 23 * 160 + 79 * 2 is 3838, and the next cell, 3840, is 24 * 160: column 1 of row 25. The text
  // wraps because the rows lie end to end in memory.
  EXPECT_EQ(offset, 23 * 160 + 79 * 2);
  EXPECT_EQ(*Screen(segment, offset), 'X');
  kit::CellAddress(1, 25, segment, offset);
  EXPECT_EQ(*Screen(segment, offset), 'Y');
  EXPECT_EQ(*Screen(segment, offset + 1), 0x1E);
}

TEST_F(VideoTest, WriteTextKeepsTheColoursOnScreen) {
  for (uint8_t column = 1; column <= 10; ++column) {
    // Column times 0x11 gives ten different attributes, 0x11 to 0xAA, so a colour that was
    // overwritten or shifted by a column shows up.
    kit::VideoWrite(column, 3, static_cast<uint8_t>(column * 0x11), "#");
  }
  kit::VideoWriteText(2, 3, "hello");
  // Only columns 2 to 6 take the new text; the marks on both sides must survive.
  const char* const row = "#hello####";
  for (uint8_t column = 1; column <= 10; ++column) {
    SCOPED_TRACE(column);
    const uint16_t offset = 2 * 160 + (column - 1) * 2;
    EXPECT_EQ(*Screen(kColourSegment, offset), row[column - 1]);
    EXPECT_EQ(*Screen(kColourSegment, offset + 1), column * 0x11);
  }
}

TEST_F(VideoTest, EmptyTextAndZeroCountTouchNothing) {
  // 0xAA is a marker: a stray write to the screen would leave it in the first cell, and a stray
  // read would replace it in the buffer.
  std::vector<uint8_t> buffer(8, 0xAA);
  kit::VideoWrite(1, 1, 0x70, "");
  kit::VideoWriteText(1, 1, "");
  kit::VideoWriteCells(buffer.data(), kColourSegment, 0, 0);
  kit::VideoReadCells(kColourSegment, 0, buffer.data(), 0);
  EXPECT_EQ(*Screen(kColourSegment, 0), 0);
  EXPECT_EQ(*Screen(kColourSegment, 1), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xAA));
}

TEST_F(VideoTest, CellsCopyBothWays) {
  for (const bool snowCheck : {false, true}) {
    SCOPED_TRACE(snowCheck ? "snow check" : "plain");
    kit::Session().SnowCheck = snowCheck;
    const std::vector<uint8_t> cells = {'a', 0x1F, 'b', 0x2E, 'c', 0x4F};
    uint16_t segment = 0;
    uint16_t offset = 0;
    // Column 79 of row 4 is offset 3 * 160 + 78 * 2 = 636, so the three cells lie at 636, 638 and
    // 640. The last one is already in row 5, which makes the copy cross a row end.
    kit::CellAddress(79, 4, segment, offset);
    kit::VideoWriteCells(cells.data(), segment, offset, 3);
    EXPECT_EQ(*Screen(kColourSegment, 4 * 160), 'c');  // column 1 of row 5
    std::vector<uint8_t> back(6, 0);
    kit::VideoReadCells(segment, offset, back.data(), 3);
    EXPECT_EQ(back, cells);
  }
}

TEST_F(VideoTest, SnowCheckOffReadsNoPort) {
  // 160 bytes hold the 80 cells of one row; the copy below goes from row 1 to row 2.
  std::vector<uint8_t> buffer(160, 0);
  kit::VideoWrite(1, 1, 0x07, "some text");
  kit::VideoWriteText(1, 2, "more text");
  kit::VideoReadCells(kColourSegment, 0, buffer.data(), 80);
  kit::VideoWriteCells(buffer.data(), kColourSegment, 160, 80);
  EXPECT_EQ(port_.reads, 0);
}

TEST_F(VideoTest, VerticalRetraceGoesWithoutWaitingForAHorizontalOne) {
  kit::Session().SnowCheck = true;
  port_.script = {kVertical, kVertical, kVertical};  // display enable (bit 0) never set
  kit::VideoWrite(1, 1, 0x70, "ABC");
  EXPECT_EQ(port_.reads, 3);  // one status read per cell
  EXPECT_EQ(port_.pastScript, 0);
  EXPECT_EQ(port_.otherPorts, 0);
  // Offset 4 is the third cell, so the last character was stored too.
  EXPECT_EQ(*Screen(kColourSegment, 4), 'C');
}

// A horizontal retrace already under way is let go by; the access waits for the start
// of the next one.
TEST_F(VideoTest, SnowSafeAccessWaitsForTheStartOfAFreshHorizontalRetrace) {
  struct Row {
    const char* name;
    std::function<void()> access;
    uint16_t watchedOffset;  // the byte that changes
  };
  std::vector<uint8_t> cells = {'Q', 0x3B};
  std::vector<uint8_t> readBack(2, 0);
  const std::vector<Row> rows = {
      {"VideoWrite", [] { kit::VideoWrite(1, 1, 0x70, "Z"); }, 0},
      {"VideoWriteText", [] { kit::VideoWriteText(1, 1, "Z"); }, 0},
      {"VideoWriteCells", [&cells] { kit::VideoWriteCells(cells.data(), kColourSegment, 0, 1); },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each case needs a blank screen and fresh kit state. The snow check is switched on only after
    // this, so that the reset cannot undo it.
    SetUp();
    // SetUp installs the same port object again without clearing it, so the counters are reset by
    // hand.
    port_.reads = 0;
    port_.pastScript = 0;
    kit::Session().SnowCheck = true;
    // Reads 1 and 2 show a retrace under way, 3 and 4 the display running again, and 5 the start
    // of the next retrace. A writer that took the first retrace would stop after one read.
    port_.script = {kDisplayDisabled, kDisplayDisabled, 0x00, 0x00, kDisplayDisabled};
    int readsBeforeStore = 0;
    port_.onRead = [&] {
      // Counts the reads at which the watched byte is still zero. Five out of five means that the
      // store came after the last status read.
      if (*Screen(kColourSegment, row.watchedOffset) == 0) ++readsBeforeStore;
    };
    row.access();
    EXPECT_EQ(port_.reads, 5);
    EXPECT_EQ(readsBeforeStore, 5);
    EXPECT_EQ(port_.pastScript, 0);
    EXPECT_NE(*Screen(kColourSegment, row.watchedOffset), 0);
  }
}

TEST_F(VideoTest, SnowSafeReadLoadsAfterTheWait) {
  kit::Session().SnowCheck = true;
  kit::VideoWrite(1, 1, 0x70, "AB");
  // The write above also read the port, on an empty script, so the count starts again here.
  port_.reads = 0;
  // The first cell takes two reads, display running and then retrace. The second takes one, as the
  // vertical retrace lets it through at once: three in all.
  port_.script = {0x00, kDisplayDisabled, kVertical};
  // The cell changes on the last status read of its wait: the read must see the new one.
  port_.onRead = [this] {
    if (port_.reads == 2) *Screen(kColourSegment, 0) = 'N';
  };
  std::vector<uint8_t> buffer(4, 0);
  kit::VideoReadCells(kColourSegment, 0, buffer.data(), 2);
  EXPECT_EQ(port_.reads, 3);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{'N', 0x70, 'B', 0x70}));
}

TEST_F(VideoTest, DesqviewWindowBufferGetsTheWrites) {
  constexpr uint16_t kShadowSegment = 0x1234;
  // An offset other than zero shows that VideoOffset is added to the cell's own offset.
  constexpr uint16_t kShadowOffset = 0x0010;
  std::memset(Screen(kShadowSegment, kShadowOffset), 0, 4000);
  kit::Session().VideoSegment = kShadowSegment;
  kit::Session().VideoOffset = kShadowOffset;
  kit::VideoWrite(2, 2, 0x4E, "DV");
  // Row 2, column 2 lies 160 + 2 bytes into a screen, here counted from the start of the shadow
  // buffer.
  const uint16_t at = kShadowOffset + 160 + 2;
  EXPECT_EQ(*Screen(kShadowSegment, at), 'D');
  EXPECT_EQ(*Screen(kShadowSegment, at + 1), 0x4E);
  EXPECT_EQ(*Screen(kShadowSegment, at + 2), 'V');
  // The colour screen itself must stay blank. ASSERT stops at the first wrong byte instead of
  // reporting thousands.
  for (uint16_t i = 0; i < 4000; ++i) ASSERT_EQ(*Screen(kColourSegment, i), 0) << i;
}

}  // namespace
