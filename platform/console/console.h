// The local text console: a teletype over the 80 x 25 cells of video memory, with a
// cursor and the current text attribute, and the sysop's keyboard. Where the sysop
// sees it (VDOS_CONSOLE: the door's terminal, another terminal device, or memory only)
// is the console's own business; the system only writes cells and reads keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/byte_scan.h"
#include "platform/base/control_chars.h"

namespace platform::console {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The bytes Write simply stores in a cell: all but those that move the cursor or sound.
inline constexpr ByteTable kFillsCell = [] {
  ByteTable table{};
  table.fill(true);
  for (uint8_t byte : {control::kBel, control::kBackspace, control::kLineFeed, control::kCr}) {
    table[byte] = false;
  }
  return table;
}();
static_assert(PassesEveryPrintable(kFillsCell));

// Where the cells live (B800h:0000h normally, DESQview's shadow buffer under DESQview).
void SetScreenAddress(uint16_t segment, uint16_t offset);

// Writes at the cursor in the current attribute: BEL sounds, BS moves one column left,
// CR goes to column 1, LF goes down and scrolls the screen at its bottom row; the
// cursor wraps at column 80.
void Write(std::string_view bytes);
void WriteLine(std::string_view bytes);  // Write, then CR LF

// Text colour 0-15, plus 16 for blinking; background 0-7.
void SetTextColour(uint8_t colour);
void SetBackground(uint8_t colour);
uint8_t TextAttribute();

// Clear fills with blanks in the current attribute and homes the cursor; clear to end
// of line leaves the cursor in place.
void ClearScreen();
void ClearToEndOfLine();

// 1-based. A move outside the screen leaves the cursor where it is.
uint8_t CursorColumn();
uint8_t CursorRow();
void MoveCursor(uint8_t column, uint8_t row);

// The keyboard: an ordinary key gives its character; an extended key gives 0, then its
// scan code on the next ReadKey. Ctrl-Break ends the program through the kit's exit
// path with code 255 (see SetBreakHandler).
bool KeyPressed();
uint8_t ReadKey();

// Waits at least delay_ms on the platform clock (the view stays up to date meanwhile).
void Delay(uint32_t delay_ms);

// Waits until a key is pressed, other input arrives (see platform/idle.h) or wait_ms
// pass, using no processor time meanwhile. True when a key is waiting.
bool WaitForKeyOrTimeout(uint32_t wait_ms);

// Shows what changed on the sysop's screen now (writes are also shown at the latest
// when the program waits).
void Present();
// Shows what changed when the last frame is older than the frame pace, as writes do.
void PresentIfDue();

// The cells in the machine's memory (80 x 25 of character and attribute, one after
// another), for a writer that fills rows itself and leaves the cursor with MoveCursor.
uint8_t* Cells();

// What Ctrl-Break calls; the kit installs its exit path here. With none installed,
// Ctrl-Break ends the process with code 255.
using BreakHandler = void (*)();
void SetBreakHandler(BreakHandler handler);

// The program's standard output (DOS CON) is this console: what the program writes there
// goes onto the screen. While the console is not shown, those lines also go to the
// host's standard error so that a BBS's log keeps them, unless standard error is a
// socket or the caller's line itself.
void InstallAsStandardOutput();
// The CON sink itself.
void WriteStandardOutput(std::string_view bytes);
// WriteStandardOutput of the text and CR LF: a line of the program's own (warnings, the
// termination line), which a BBS's log keeps when nobody watches the screen.
void WriteStandardLine(std::string_view text);

// Whether the local screen is shown on a terminal (VDOS_CONSOLE: the door's own or a
// device), deciding where on first use; false when it lives in memory only.
bool ScreenShown();
// Whether the program's standard input is a terminal (someone may be at it).
bool StandardInputIsTerminal();

// Shows the last frame and gives the sysop's terminal back (also runs at process exit).
void Shutdown();

}  // namespace platform::console
