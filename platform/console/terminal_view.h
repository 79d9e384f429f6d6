// The sysop's view of the text screen as a pure function: the frame last drawn and the
// frame now in video memory give the bytes that bring a terminal from one to the other.
// A frame is the 80 x 25 cells (character, attribute) and the cursor. After any output
// of RenderFrame the terminal is left with default graphic rendition and its cursor
// where the frame's cursor is, so the next call starts from a known state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/console/console.h"

namespace platform::console {

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

struct Frame {
  std::array<Cell, kColumns * kRows> cells{};
  uint8_t cursorColumn = 1;  // 1-based
  uint8_t cursorRow = 1;
  bool cursorVisible = true;
  bool operator==(const Frame&) const = default;

  Cell& At(int column, int row) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& At(int column, int row) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

// The size of the terminal the frame is drawn on; only what fits is drawn.
struct TerminalSize {
  int columns = kColumns;
  int rows = kRows;
  bool operator==(const TerminalSize&) const = default;
};

// Bytes that draw now on a terminal showing last. Not initialised means the terminal's
// contents and modes are unknown: everything is drawn (also after a size change).
std::string RenderFrame(bool initialised, const Frame& last, const Frame& now, TerminalSize size);

// The graphic rendition of a PC attribute: 16 colours and blink (bit 7).
std::string AttributeSgr(uint8_t attribute);

// What gives the terminal back to the shell: default rendition, line wrap on, cursor
// shown (fixed bytes, safe to write from a signal handler).
inline constexpr char kTerminalRestore[] = "\x1b[0m\x1b[?7h\x1b[?25h";

}  // namespace platform::console
