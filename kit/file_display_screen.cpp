// The file display's local screen; see file_display_screen.h. Each step here draws what
// the console's teletype and the local ANSI interpreter draw, with the scroll above the
// bar as the window code's ScrollRegion does it: rows 2-23 up by one, the characters of
// row 23 blanked, its colours kept, and the window error reset.
#include "kit/file_display_screen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/screen_rows.h"
#include "kit/session.h"
#include "kit/windows.h"
#include "platform/base/byte_scan.h"
#include "platform/base/control_chars.h"
#include "platform/console/console.h"
#include "platform/memory/memory.h"

namespace kit {
namespace {

namespace console = platform::console;

constexpr uint8_t kBel = platform::control::kBel;
constexpr uint8_t kBackspace = platform::control::kBackspace;
constexpr uint8_t kLineFeed = platform::control::kLineFeed;
constexpr uint8_t kCr = platform::control::kCr;
constexpr uint32_t kScreenBytes = console::kColumns * console::kRows * 2;
// What the bar's scroll moves, which the window code needs room on its heap for.
constexpr uint32_t kBarScrollBytes = (kLastOutputRow - 1) * DisplayScreen::kRowBytes;

}  // namespace

bool DisplayScreen::Hold() {
  if (held_) return true;
  const DoorSession& session = Session();
  if (!Output().SnoopOn || session.SnowCheck) return false;
  uint8_t* const cells = console::Cells();
  barOn_ = session.StatusBarOn;
  if (barOn_) {
    // The bar's scroll works on the video writer's cells: they must be these, in one piece.
    const uint32_t linear = platform::memory::Linear(session.VideoSegment, session.VideoOffset);
    if (session.VideoOffset + kScreenBytes > 0x10000u ||
        linear + kScreenBytes > platform::memory::kSize || platform::memory::At(linear) != cells) {
      return false;
    }
  }
  // DOS memory cannot change while the screen is held: the room is asked once a hold.
  roomToScroll_ = barOn_ && LargestHeapBlock() >= kBarScrollBytes;
  scrollRows_ = barOn_ ? kLastOutputRow : console::kRows;
  row_ = console::CursorRow() - 1;
  if (row_ >= scrollRows_) return false;
  column_ = console::CursorColumn() - 1;
  attribute_ = console::TextAttribute();
  cells_ = cells;
  top_ = 0;
  std::memcpy(rows_.data(), cells_, static_cast<std::size_t>(scrollRows_) * kRowBytes);
  held_ = true;
  return true;
}

void DisplayScreen::Settle() {
  if (!held_) return;
  held_ = false;
  std::memcpy(cells_, Row(0), static_cast<std::size_t>(scrollRows_) * kRowBytes);
  console::MoveCursor(static_cast<uint8_t>(column_ + 1), static_cast<uint8_t>(row_ + 1));
  console::PresentIfDue();
}

bool DisplayScreen::Scroll() {
  if (barOn_) {
    if (!roomToScroll_) {
      // No room for the move: the window code reports it its own way.
      Settle();
      KeepAboveStatusBar();
      return Hold();
    }
    Windows().LastWinError = 0;
  }
  if (top_ + scrollRows_ >= kHeldRows) {
    std::memmove(rows_.data(), Row(0), static_cast<std::size_t>(scrollRows_) * kRowBytes);
    top_ = 0;
  }
  ++top_;
  uint8_t* const bottom = Row(scrollRows_ - 1);
  if (barOn_) {
    // The row that was the last keeps its colours, its characters blanked.
    const uint8_t* const last = Row(scrollRows_ - 2);
    if constexpr (std::endian::native == std::endian::little) {
      for (int at = 0; at < kRowBytes; at += 8) {
        uint64_t four = 0;
        std::memcpy(&four, last + at, sizeof four);
        four = (four & 0xFF00FF00FF00FF00ull) | 0x0020002000200020ull;
        std::memcpy(bottom + at, &four, sizeof four);
      }
    } else {
      for (int column = 0; column < kColumns; ++column) {
        bottom[column * 2] = ' ';
        bottom[column * 2 + 1] = last[column * 2 + 1];
      }
    }
  } else {
    for (int column = 0; column < kColumns; ++column) {
      bottom[column * 2] = ' ';
      bottom[column * 2 + 1] = attribute_;
    }
  }
  return true;
}

bool DisplayScreen::LineFeed() {
  if (row_ < console::kRows - 1) {
    ++row_;
    return true;
  }
  // Only without the bar does the cursor reach the last row while held.
  return Scroll();
}

void DisplayScreen::KeepAbove() {
  if (!held_ || !barOn_ || row_ < scrollRows_) return;
  if (Scroll()) row_ = scrollRows_ - 1;
}

void DisplayScreen::FillCells(uint8_t* cell, const char* text, std::size_t count) const {
  // A plain loop over a local attribute: the compiler draws it sixteen cells at a time.
  const uint8_t attribute = attribute_;
  for (std::size_t i = 0; i < count; ++i) {
    cell[2 * i] = static_cast<uint8_t>(text[i]);
    cell[2 * i + 1] = attribute;
  }
}

std::size_t DisplayScreen::Characters(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!held_ || row_ >= scrollRows_) return at;
    const std::size_t room = static_cast<std::size_t>(kColumns - column_);
    const std::size_t most = std::min(room, text.size() - at);
    const std::size_t run = platform::CountPassing(console::kFillsCell, text.data() + at, most);
    if (run > 0) {
      FillCells(Row(row_) + column_ * 2, text.data() + at, run);
      at += run;
      column_ += static_cast<int>(run);
      if (column_ == kColumns) {
        column_ = 0;
        if (!LineFeed()) return at;
        KeepAbove();
      }
      continue;
    }
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte == kBel) return at;
    ++at;
    if (byte == kBackspace) {
      if (column_ > 0) --column_;
    } else if (byte == kCr) {
      column_ = 0;
    } else {
      if (!LineFeed()) return at;
      KeepAbove();
    }
  }
  return at;
}

std::size_t DisplayScreen::Printable(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && held_ && row_ < scrollRows_) {
    const std::size_t run =
        std::min(static_cast<std::size_t>(kColumns - column_), text.size() - at);
    FillCells(Row(row_) + column_ * 2, text.data() + at, run);
    at += run;
    column_ += static_cast<int>(run);
    if (column_ == kColumns) {
      column_ = 0;
      if (!LineFeed()) break;
      KeepAbove();
    }
  }
  return at;
}

bool DisplayScreen::Piece(std::string_view text) {
  if (!held_) return false;
  // Where the cursor goes first: the piece is drawn here only when it writes no cell
  // below the rows that scroll and, with the bar, stops within two rows of them.
  int column = column_;
  int row = row_;
  const int lastRow = barOn_ ? console::kRows - 1 : console::kRows;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == kBel) return false;
    if (byte == kBackspace) {
      if (column > 0) --column;
    } else if (byte == kCr) {
      column = 0;
    } else if (byte == kLineFeed) {
      if (barOn_ && ++row > lastRow) return false;
    } else {
      if (row >= scrollRows_) return false;
      if (++column == kColumns) {
        column = 0;
        if (barOn_ && ++row > lastRow) return false;
      }
    }
  }
  if (!barOn_) return Characters(text) == text.size();
  // With the bar the cursor may leave the rows that scroll; KeepAbove brings it back.
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == kBackspace) {
      if (column_ > 0) --column_;
    } else if (byte == kCr) {
      column_ = 0;
    } else if (byte == kLineFeed) {
      ++row_;
    } else {
      uint8_t* const cell = Row(row_) + column_ * 2;
      cell[0] = byte;
      cell[1] = attribute_;
      if (++column_ == kColumns) {
        column_ = 0;
        ++row_;
      }
    }
  }
  return true;
}

bool DisplayScreen::LineEnd(char last) {
  if (!held_ || row_ >= scrollRows_) return false;
  uint8_t* const cell = Row(row_) + column_ * 2;
  cell[0] = static_cast<uint8_t>(last);
  cell[1] = attribute_;
  // A wrap at the last column, then the CR and the LF: with the bar the cursor may go two
  // rows down, which one KeepAbove brings back, as after Piece.
  const int feeds = column_ + 1 == kColumns ? 2 : 1;
  column_ = 0;
  for (int k = 0; k < feeds; ++k) {
    if (barOn_) {
      ++row_;
    } else {
      LineFeed();
    }
  }
  return true;
}

void DisplayScreen::Sequence(std::string_view sequence) {
  if (!held_ || sequence.empty()) {
    Settle();
    LocalAnsi(sequence);
    return;
  }
  switch (sequence.back()) {
    case 'm':
      LocalAnsi(sequence);
      attribute_ = console::TextAttribute();
      return;
    case 'K':
      if (row_ < scrollRows_) {
        uint8_t* const row = Row(row_);
        for (int column = column_; column < kColumns; ++column) {
          row[column * 2] = ' ';
          row[column * 2 + 1] = attribute_;
        }
        return;
      }
      break;
    case 'C':
    case 'D': {
      // Along the row, as the interpreter moves: a move off the screen does not happen.
      const uint8_t n = sequence.size() >= 2 && sequence[1] == sequence.back()
                            ? 1
                            : AnsiNumber(sequence.substr(1, 2));
      const int column = column_ + 1;
      if (sequence.back() == 'C') {
        if (column + n <= kColumns) column_ += n;
      } else if (n < column) {
        column_ -= n;
      }
      return;
    }
    case 'A':
    case 'B':
    case 'H':
    case 'f':
    case 's':
    case 'u':
      // The moves are the interpreter's: it reads and leaves the console's cursor.
      console::MoveCursor(static_cast<uint8_t>(column_ + 1), static_cast<uint8_t>(row_ + 1));
      LocalAnsi(sequence);
      column_ = console::CursorColumn() - 1;
      row_ = console::CursorRow() - 1;
      return;
    default:
      break;
  }
  Settle();
  LocalAnsi(sequence);
}

}  // namespace kit
