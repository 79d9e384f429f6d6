// Screen and window manager: attributes, filled regions, frames and boxes, the
// exploding box, region copy, move and scroll, and window errors, all drawn through
// the direct video writer on the 80 x 25 screen.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

// The window manager's settings, one part of the kit's state (kit/kit_state.h).
struct WindowState {
  uint16_t LastWinError = 0;
  uint8_t WinErrorReport = 0;
  int32_t ExplodeDelay = 100;
};
WindowState& Windows();

uint8_t MakeAttr(uint8_t foreground, uint8_t background);
std::string RepeatChar(uint8_t count, char c);
void FillRegion(uint8_t x1, uint8_t y1, uint16_t x2, uint16_t y2, uint8_t foreground,
                uint8_t background);
void DrawFrame(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
               uint16_t background, uint16_t frameType);
void DrawBox(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
             uint16_t background, uint16_t frameType);
void ExplodeBox(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
                uint16_t background, uint16_t frameType);
// ExplodeBox's work, returning the number of growing passes (the final full-size draw
// not counted).
uint16_t ExplodeBoxPasses(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t foreground,
                          uint16_t background, uint16_t frameType);
void ReadRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t* buffer);
void WriteRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, const uint8_t* buffer);
// The largest block a copy's buffer could have (MaxAvail), in bytes: the largest free
// block of DOS's memory.
uint32_t LargestHeapBlock();
void MoveRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t targetColumn,
                uint8_t targetRow);
void ScrollRegion(uint8_t direction, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
// Records a window error; with WinErrorReport 1 also reports it and ends the program.
void WinError(uint16_t number);
// The text a report of the window error shows.
std::string WinErrorText(uint16_t number);

}  // namespace kit
