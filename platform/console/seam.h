// Test seams of the local console: a clean console and a scripted sysop keyboard.
#pragma once

#include <string_view>

namespace platform::console {

// Cursor home, light grey on black, cells at B800h:0000h, no keys waiting, no break
// handler; the view is closed and chosen again from VDOS_CONSOLE on next use.
void ResetConsole();
// Queues DOS key codes as if typed (an extended key is 0 then its scan code).
void TypeKeys(std::string_view codes);
// As if the sysop's terminal sent these bytes (decoded; Ctrl-C is Ctrl-Break).
void FeedTerminalInput(std::string_view bytes);

}  // namespace platform::console
