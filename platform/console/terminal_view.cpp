// Renders frames as ECMA-48 / xterm sequences: cursor position (CUP), graphic rendition
// (SGR), line wrap off (DECAWM) so that the last column never scrolls, cursor shown or
// hidden (DECTCEM). Only changed runs of cells are sent.
#include "platform/console/terminal_view.h"

#include <algorithm>

#include "platform/base/ansi.h"
#include "platform/base/cp437.h"

namespace platform::console {
namespace {

// Unchanged cells shorter than this between two changed runs are sent again rather
// than skipped with a cursor move.
constexpr int kMergeGap = 4;

// No real column or row has this value, since both count from 1, so MoveTo cannot match it and
// sends a position.
constexpr int kUnknown = -1;

// Tracks what the terminal's rendition and cursor will be once the bytes appended so far are
// shown, so that MoveTo and Put can leave out sequences that would change nothing. The string
// belongs to the caller.
class Painter {
 public:
  explicit Painter(std::string& out) : out_(out) {}

  void ResetRendition() {
    if (attribute_ != kDefault) out_ += "\x1b[0m";
    attribute_ = kDefault;
  }
  void MoveTo(int column, int row) {
    if (column == column_ && row == row_) return;
    out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    column_ = column;
    row_ = row;
  }
  void Put(const Cell& cell, int lastColumn) {
    if (cell.attribute != attribute_) {
      out_ += Sgr(cell.attribute);
      attribute_ = cell.attribute;
    }
    cp437::AppendUtf8(out_, cp437::ToUnicode(cell.character));
    // Without line wrap the cursor stays on the last column.
    if (column_ != kUnknown && column_ < lastColumn)
      ++column_;
    else
      column_ = kUnknown;
  }
  void Forget() { column_ = row_ = kUnknown; }
  void Assume(int column, int row) {
    column_ = column;
    row_ = row;
  }

 private:
  static constexpr int kDefault = -1;

  // From the default rendition the full sequence is sent, otherwise only what differs. Going from
  // 0x07 to 0x87 the difference is 0x80 alone, which gives ESC[5m. The three masks cover all eight
  // bits and Put calls this only on a change, so params is not empty; an empty list would mean a
  // reset.
  std::string Sgr(uint8_t attribute) const {
    if (attribute_ == kDefault) return AttributeSgr(attribute);
    const auto old = static_cast<uint8_t>(attribute_);
    std::string params;
    auto add = [&params](int value) {
      if (!params.empty()) params += ';';
      params += std::to_string(value);
    };
    if ((old ^ attribute) & 0x80) add(attribute & 0x80 ? 5 : 25);
    if ((old ^ attribute) & 0x0F) {
      const int fg = attribute & 0x0F;
      add((fg < 8 ? 30 : 90) + ansi::AnsiOfPc(static_cast<uint8_t>(fg)));
    }
    if ((old ^ attribute) & 0x70) add(40 + ansi::AnsiOfPc(static_cast<uint8_t>(attribute >> 4)));
    return "\x1b[" + params + "m";
  }

  std::string& out_;
  int attribute_ = kDefault;
  int column_ = kUnknown;
  int row_ = kUnknown;
};

}  // namespace

// Starts with 0, so the result does not depend on the rendition before it.
std::string AttributeSgr(uint8_t attribute) {
  const int fg = attribute & 0x0F;
  std::string sgr = "\x1b[0;";
  if (attribute & 0x80) sgr += "5;";
  sgr += std::to_string((fg < 8 ? 30 : 90) + ansi::AnsiOfPc(static_cast<uint8_t>(fg)));
  sgr += ';';
  sgr += std::to_string(40 + ansi::AnsiOfPc(static_cast<uint8_t>(attribute >> 4)));
  sgr += 'm';
  return sgr;
}

std::string RenderFrame(bool initialised, const Frame& last, const Frame& now, TerminalSize size) {
  // Keeps At within the cells: a 132 x 50 terminal is drawn as 80 x 25, and with a size of 0 no
  // cell is drawn.
  const int columns = std::clamp(size.columns, 0, kColumns);
  const int rows = std::clamp(size.rows, 0, kRows);
  std::string out;
  Painter painter(out);

  auto fits = [&](int column, int row) {
    return column >= 1 && column <= columns && row >= 1 && row <= rows;
  };
  const bool lastCursorShown =
      initialised && last.cursorVisible && fits(last.cursorColumn, last.cursorRow);
  const bool cursorShown = now.cursorVisible && fits(now.cursorColumn, now.cursorRow);

  if (!initialised) {
    out += "\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
    painter.Assume(1, 1);
  } else if (lastCursorShown) {
    painter.Assume(last.cursorColumn, last.cursorRow);
  }

  bool drew = false;
  for (int row = 1; row <= rows; ++row) {
    int column = 1;
    while (column <= columns) {
      if (initialised && last.At(column, row) == now.At(column, row)) {
        ++column;
        continue;
      }
      // A run of changed cells, bridging short unchanged gaps.
      int end = column;
      // Probes ahead while end stays on the last changed cell, so a trailing gap is not sent. With
      // changes at columns 10 and 15 the probe at 14 is 4 past end and goes on, giving one run;
      // with changes at 10 and 16 it stops at 15.
      int probe = column + 1;
      while (probe <= columns) {
        if (!initialised || !(last.At(probe, row) == now.At(probe, row))) {
          end = probe++;
        } else if (probe - end <= kMergeGap) {
          ++probe;
        } else {
          break;
        }
      }
      painter.MoveTo(column, row);
      for (int c = column; c <= end; ++c) painter.Put(now.At(c, row), columns);
      drew = true;
      column = end + 1;
    }
  }
  // The next call's Painter starts out assuming the default rendition, so the terminal must be
  // left in it.
  painter.ResetRendition();

  if (cursorShown) {
    if (drew || !initialised || !lastCursorShown || last.cursorColumn != now.cursorColumn ||
        last.cursorRow != now.cursorRow) {
      painter.MoveTo(now.cursorColumn, now.cursorRow);
    }
    // Shown only after the move, so it does not flash at its old place.
    if (!lastCursorShown) out += "\x1b[?25h";
  } else if (lastCursorShown) {
    out += "\x1b[?25l";
  }
  return out;
}

}  // namespace platform::console
