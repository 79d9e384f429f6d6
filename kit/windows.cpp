// Screen and window manager: everything here writes video memory through the direct
// video writer. A cell buffer holds a rectangle row after row without gaps, two bytes
// (character, attribute) a cell. Coordinates are 1-based and not checked: callers keep
// rectangles on the 80 x 25 screen.
#include "kit/windows.h"

#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "kit/exit.h"
#include "kit/session.h"
#include "kit/video.h"
#include "platform/console/console.h"
#include "platform/memory/largest_free_block.h"
#include "platform/memory/memory.h"

namespace kit {
namespace {

constexpr std::string_view kBlankRow =
    "                                                                                ";
constexpr uint16_t kScreenColumns = 80;
static_assert(kBlankRow.size() == kScreenColumns);
constexpr uint16_t kCellBytes = 2;
constexpr uint32_t kParagraphBytes = 16;
constexpr uint16_t kNoRoomForCopy = 9;
constexpr uint32_t kReportPauseMs = 5000;

struct FrameChars {
  char topLeft;
  char topRight;
  char bottomLeft;
  char bottomRight;
  char horizontal;
  char vertical;
};

// Code page 437 line-drawing characters, FrameType 0 to 4.
constexpr std::array<FrameChars, 5> kFrames = {{
    {' ', ' ', ' ', ' ', ' ', ' '},
    {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'},
    {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'},
    {'\xD6', '\xB7', '\xD3', '\xBD', '\xC4', '\xBA'},
    {'\xD5', '\xB8', '\xD4', '\xBE', '\xCD', '\xB3'},
}};

FrameChars FrameFor(uint16_t frameType) {
  if (frameType < kFrames.size()) return kFrames[frameType];
  const char c = static_cast<char>(frameType);
  return {c, c, c, c, c, c};
}

// Errors 1-13; 12 never had a text of its own.
constexpr std::array<std::string_view, 13> kWinErrorTexts = {
    "Max screens exceeded",
    "Max Windows Exceeded",
    "Insufficient memory to create screen",
    "Screen not saved cannot activate.",
    "Screen has not been created - cannot activate",
    "Screen has not been created - cannot dispose",
    "Screen has not been created - cannot restore",
    "Screen does not exist cannot clear",
    "Insufficient memory for Screen Copy/Move",
    "Visible screen must be active for Window operations",
    "Visible screen must be active for Message operations",
    "Unknown window error",
    "Can only save 25 screen lines - check CONST SavedLines",
};
constexpr std::string_view kConfusedText = "?) -- Utterly confused";

// Cells per row of a rectangle; a rectangle with x2 < x1 has none (rather than a
// negative count read as a huge one).
uint16_t RowCells(uint8_t x1, uint8_t x2) {
  return x2 >= x1 ? static_cast<uint16_t>(x2 - x1 + 1) : 0;
}

void CopyRows(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t* readInto,
              const uint8_t* writeFrom) {
  const uint16_t width = RowCells(x1, x2);
  if (width == 0) return;
  constexpr uint16_t kScreenColumns = 80;
  if (x1 == 1 && width == kScreenColumns && y2 >= y1) {
    // Whole rows lie one after another: one pass over them all.
    uint16_t segment = 0;
    uint16_t offset = 0;
    CellAddress(x1, y1, segment, offset);
    const auto cells = static_cast<uint16_t>(width * (y2 - y1 + 1));
    if (readInto != nullptr) {
      VideoReadCells(segment, offset, readInto, cells);
    } else {
      VideoWriteCells(writeFrom, segment, offset, cells);
    }
    return;
  }
  for (unsigned y = y1; y <= y2; ++y) {
    const std::size_t index = static_cast<std::size_t>(y - y1) * width * kCellBytes;
    uint16_t segment = 0;
    uint16_t offset = 0;
    CellAddress(x1, static_cast<uint8_t>(y), segment, offset);
    if (readInto != nullptr) {
      VideoReadCells(segment, offset, readInto + index, width);
    } else {
      VideoWriteCells(writeFrom + index, segment, offset, width);
    }
  }
}

// Where the whole rectangle (`rows` rows of `width` cells from column, row) lies in one
// piece of memory without a wrap of its 16-bit offsets: its first cell, else null.
uint8_t* RectangleInMemory(uint8_t column, uint8_t row, uint16_t width, uint16_t rows) {
  if (column < 1 || column + width - 1 > kScreenColumns || row < 1) return nullptr;
  uint16_t segment = 0;
  uint16_t offset = 0;
  CellAddress(column, row, segment, offset);
  const uint32_t extent = static_cast<uint32_t>(rows - 1) * kScreenColumns * kCellBytes +
                          static_cast<uint32_t>(width) * kCellBytes;
  if (offset + extent > 0x10000u ||
      platform::memory::Linear(segment, offset) + extent > platform::memory::kSize) {
    return nullptr;
  }
  return platform::memory::At(segment, offset);
}

// MoveRegion within video memory itself, for a move that no retrace wait has to
// interleave: rows taken in the order that reads each source row before a target row
// covers it, which leaves what reading it all first would. False when it cannot.
bool MoveInPlace(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t targetColumn,
                 uint8_t targetRow) {
  if (Session().SnowCheck) return false;
  const uint16_t width = RowCells(x1, x2);
  const uint16_t rows = RowCells(y1, y2);
  if (width == 0 || rows == 0) return true;
  uint8_t* const from = RectangleInMemory(x1, y1, width, rows);
  uint8_t* const to = RectangleInMemory(targetColumn, targetRow, width, rows);
  if (from == nullptr || to == nullptr) return false;
  constexpr std::size_t kRowBytes = kScreenColumns * kCellBytes;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * kCellBytes;
  if (width == kScreenColumns) {
    // Whole rows lie one after another: one move.
    std::memmove(to, from, rows * kRowBytes);
    return true;
  }
  if (targetRow <= y1) {
    for (std::size_t k = 0; k < rows; ++k) {
      std::memmove(to + k * kRowBytes, from + k * kRowBytes, rowBytes);
    }
  } else {
    for (std::size_t k = rows; k-- > 0;) {
      std::memmove(to + k * kRowBytes, from + k * kRowBytes, rowBytes);
    }
  }
  return true;
}

// The count of ExplodeBox's busy-wait between two passes: ExplodeDelay * 1000 kept to
// 16 bits and read as signed, so the start-up value 100 gives no pause at all.
int16_t ExplodePauseCount() {
  return static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint32_t>(Windows().ExplodeDelay) * 1000u));
}

void ExplodePause() {
  const int16_t n = ExplodePauseCount();
  if (n < 2) return;
  // volatile: the count is the delay, so the compiler must not drop it.
  volatile int32_t counter = 1;
  while (counter < n) {
    counter = counter + 1;
  }
}

}  // namespace

// The largest block the copy's buffer could have (MaxAvail), in bytes: the largest free
// block of DOS's memory.
uint32_t LargestHeapBlock() {
  return static_cast<uint32_t>(platform::memory::LargestFreeBlock()) * kParagraphBytes;
}

uint8_t MakeAttr(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>((background * 16) | foreground);
}

std::string RepeatChar(uint8_t count, char c) {
  if (count > kScreenColumns) count = 1;
  return std::string(count, c);
}

void FillRegion(uint8_t x1, uint8_t y1, uint16_t x2, uint16_t y2, uint8_t foreground,
                uint8_t background) {
  if (x2 > kScreenColumns) x2 = kScreenColumns;
  const uint8_t attribute = MakeAttr(foreground, background);
  const auto width = static_cast<uint8_t>(x2 - x1 + 1);
  const std::string_view blanks = kBlankRow.substr(0, width > kScreenColumns ? 1 : width);
  for (uint32_t row = y1; row <= y2; ++row) {
    VideoWrite(x1, static_cast<uint8_t>(row), attribute, blanks);
  }
}

void DrawFrame(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
               uint16_t background, uint16_t frameType) {
  const uint8_t attribute =
      MakeAttr(static_cast<uint8_t>(foreground), static_cast<uint8_t>(background));
  const FrameChars frame = FrameFor(frameType);
  const std::string run = RepeatChar(static_cast<uint8_t>(x2 - x1 - 1), frame.horizontal);
  const auto left = static_cast<uint8_t>(x1);
  const auto right = static_cast<uint8_t>(x2);
  const auto inner = static_cast<uint8_t>(x1 + 1);

  VideoWrite(left, static_cast<uint8_t>(y1), attribute, std::string(1, frame.topLeft));
  VideoWrite(inner, static_cast<uint8_t>(y1), attribute, run);
  VideoWrite(right, static_cast<uint8_t>(y1), attribute, std::string(1, frame.topRight));
  for (uint32_t row = y1 + 1u; row + 1u <= y2; ++row) {
    VideoWrite(left, static_cast<uint8_t>(row), attribute, std::string(1, frame.vertical));
    VideoWrite(right, static_cast<uint8_t>(row), attribute, std::string(1, frame.vertical));
  }
  // One row high: the bottom line goes over the top line.
  VideoWrite(left, static_cast<uint8_t>(y2), attribute, std::string(1, frame.bottomLeft));
  VideoWrite(inner, static_cast<uint8_t>(y2), attribute, run);
  VideoWrite(right, static_cast<uint8_t>(y2), attribute, std::string(1, frame.bottomRight));
}

void DrawBox(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
             uint16_t background, uint16_t frameType) {
  DrawFrame(x1, y1, x2, y2, foreground, background, frameType);
  FillRegion(static_cast<uint8_t>(x1 + 1), static_cast<uint8_t>(y1 + 1),
             static_cast<uint16_t>(x2 - 1), static_cast<uint16_t>(y2 - 1),
             static_cast<uint8_t>(foreground), static_cast<uint8_t>(background));
}

uint16_t ExplodeBoxPasses(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
                          uint16_t background, uint16_t frameType) {
  // Wide boxes grow two columns a side per pass so that they finish with the rows.
  const uint16_t step = 2 * (y2 - y1 + 1) > x2 - x1 + 1 ? 2 : 1;
  uint16_t right = static_cast<uint16_t>(x1 + (x2 - x1) / 2 + 2);
  uint16_t left = static_cast<uint16_t>(right - 3);
  uint16_t bottom = static_cast<uint16_t>(y1 + (y2 - y1) / 2 + 2);
  uint16_t top = static_cast<uint16_t>(bottom - 3);
  if (x2 - x1 < 3) {
    left = x1;
    right = x2;
  }
  if (y2 - y1 < 3) {
    top = y1;
    bottom = y2;
  }
  // Video memory is shown only when the console presents it, never within this loop, so
  // with no pause between passes and no retrace wait per cell only the last box can be
  // seen: each pass's box lies within the next, which writes every cell of its own (a box
  // within the screen's columns, frame and fill). The passes are counted all the same.
  const bool drawEach = ExplodePauseCount() >= 2 || Session().SnowCheck || x1 < 1 || x2 <= x1 ||
                        x2 > kScreenColumns || y1 < 1 || y2 < y1 || y2 > 255;
  uint16_t passes = 0;
  do {
    if (drawEach) DrawBox(left, top, right, bottom, foreground, background, frameType);
    ++passes;
    left = x1 + step > left ? x1 : static_cast<uint16_t>(left - step);
    if (top > y1) --top;
    right = right + step > x2 ? x2 : static_cast<uint16_t>(right + step);
    if (bottom + 1 <= y2) ++bottom;
    ExplodePause();
  } while (left != x1 || top != y1 || right != x2 || bottom != y2);
  DrawBox(x1, y1, x2, y2, foreground, background, frameType);
  return passes;
}

void ExplodeBox(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
                uint16_t background, uint16_t frameType) {
  ExplodeBoxPasses(x1, y1, x2, y2, foreground, background, frameType);
}

void ReadRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t* buffer) {
  CopyRows(x1, y1, x2, y2, buffer, nullptr);
}

void WriteRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, const uint8_t* buffer) {
  CopyRows(x1, y1, x2, y2, nullptr, buffer);
}

void MoveRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t targetColumn,
                uint8_t targetRow) {
  Windows().LastWinError = 0;
  const uint16_t width = RowCells(x1, x2);
  const uint16_t height = RowCells(y1, y2);
  const uint16_t size = static_cast<uint16_t>(width * height * kCellBytes);
  if (LargestHeapBlock() < size) {
    WinError(kNoRoomForCopy);
    return;
  }
  if (MoveInPlace(x1, y1, x2, y2, targetColumn, targetRow)) return;
  // The whole source is read before anything is written, so overlapping moves work. The
  // read fills every byte: the buffer needs no zeroing first.
  const auto cells = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(width) *
                                                               height * kCellBytes);
  ReadRegion(x1, y1, x2, y2, cells.get());
  WriteRegion(targetColumn, targetRow, static_cast<uint8_t>(targetColumn + x2 - x1),
              static_cast<uint8_t>(targetRow + y2 - y1), cells.get());
}

void ScrollRegion(uint8_t direction, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  Windows().LastWinError = 0;
  const auto below = static_cast<uint8_t>(y1 + 1);
  const auto above = static_cast<uint8_t>(y2 - 1);
  const auto after = static_cast<uint8_t>(x1 + 1);
  const auto before = static_cast<uint8_t>(x2 - 1);
  // RepeatChar's blanks without building a string: one scroll per line of a display.
  const auto width = static_cast<uint8_t>(x2 - x1 + 1);
  const std::string_view blankRow = kBlankRow.substr(0, width > kScreenColumns ? 1 : width);
  const std::string_view blankCell = kBlankRow.substr(0, 1);
  // Blanks go in as characters only: the vacated cells keep their colours.
  switch (direction) {
    case 0:
      MoveRegion(x1, below, x2, y2, x1, y1);
      if (Windows().LastWinError == 0) VideoWriteText(x1, y2, blankRow);
      break;
    case 1:
      MoveRegion(x1, y1, x2, above, x1, below);
      if (Windows().LastWinError == 0) VideoWriteText(x1, y1, blankRow);
      break;
    case 2:
      MoveRegion(after, y1, x2, y2, x1, y1);
      if (Windows().LastWinError != 0) break;
      for (unsigned row = y1; row <= y2; ++row) {
        VideoWriteText(x2, static_cast<uint8_t>(row), blankCell);
      }
      break;
    case 3:
      MoveRegion(x1, y1, before, y2, after, y1);
      if (Windows().LastWinError != 0) break;
      for (unsigned row = y1; row <= y2; ++row) {
        VideoWriteText(x1, static_cast<uint8_t>(row), blankCell);
      }
      break;
    default:
      break;
  }
}

std::string WinErrorText(uint16_t number) {
  if (number >= 1 && number <= kWinErrorTexts.size()) {
    return std::string(kWinErrorTexts[number - 1]);
  }
  return std::string(kConfusedText);
}

void WinError(uint16_t number) {
  Windows().LastWinError = number;
  if (Windows().WinErrorReport != 1) return;
  platform::console::WriteStandardLine("Fatal Error (Win -- " + WinErrorText(number));
  platform::console::Delay(kReportPauseMs);
  Halt(0);
}

}  // namespace kit
