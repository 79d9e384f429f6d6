// The file display's local screen: the display's pieces drawn as console::Write,
// LocalAnsi and the scroll above the status bar draw them, straight into rows of cells.
// While the screen is held, the rows that scroll live in rows of its own, so a line's
// scroll is one step of an index and video memory gets them back in one move when the
// screen is settled. Whatever the rest of the system does with the screen comes after a
// Settle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kit {

class DisplayScreen {
 public:
  DisplayScreen() = default;
  DisplayScreen(const DisplayScreen&) = delete;
  DisplayScreen& operator=(const DisplayScreen&) = delete;
  ~DisplayScreen() { Settle(); }

  // Holds the screen when it can be drawn here (snoop on, no retrace waits, the video
  // writer's cells the console's, the cursor in the rows that scroll); true while held.
  bool Hold();
  bool Held() const { return held_; }
  // Cells and cursor back where the rest of the system sees them.
  void Settle();

  // Characters without ESC, each followed by the scroll above the bar, as pieces of one
  // character each draw them. How many were drawn: it stops before a bell or wherever
  // the screen cannot be drawn here.
  std::size_t Characters(std::string_view text);
  // Characters from 32 up only: Characters without looking for the others.
  std::size_t Printable(std::string_view text);
  // A position's output without ESC, as console::Write draws it (the scroll above the bar
  // is KeepAbove's); false, nothing drawn, when it would write on the bar's rows, scroll
  // the whole screen or sound the bell.
  bool Piece(std::string_view text);
  // A line's last character (from 32 up) and the line end, as Piece draws the three;
  // false, nothing drawn, when the cursor is below the rows that scroll.
  bool LineEnd(char last);
  // A sequence without its ESC, as LocalAnsi runs it. Some settle the screen first.
  void Sequence(std::string_view sequence);
  // The scroll above the status bar, once the cursor went below its last row.
  void KeepAbove();

  static constexpr int kColumns = 80;
  static constexpr int kRowBytes = kColumns * 2;

 private:
  // The row that screen row `row` (0-based) is while held.
  uint8_t* Row(int row) { return rows_.data() + static_cast<std::size_t>(top_ + row) * kRowBytes; }
  // The cursor one row down, as a line feed moves it (the whole screen scrolls at its
  // bottom when there is no bar); false when the screen could not stay held.
  bool LineFeed();
  // The rows that scroll move up by one: the bar's way (the new row keeps its colours) or
  // the console's (blanks in the current attribute); false when it is no longer held.
  bool Scroll();
  void FillCells(uint8_t* cell, const char* text, std::size_t count) const;

  static constexpr int kHeldRows = 128;
  bool held_ = false;
  bool barOn_ = false;
  bool roomToScroll_ = false;
  int scrollRows_ = 0;  // the rows that scroll: above the bar, or the whole screen
  int column_ = 0;      // 0-based
  int row_ = 0;
  uint8_t attribute_ = 0;
  uint8_t* cells_ = nullptr;  // the console's cells
  int top_ = 0;
  std::array<uint8_t, static_cast<std::size_t>(kHeldRows) * kRowBytes> rows_{};
};

}  // namespace kit
