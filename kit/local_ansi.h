// The local ANSI interpreter: executes on the local console the escape sequences the
// door sends to the caller (colours m, clearing J K, cursor A B C D H f, save s and
// restore u), so the sysop sees what an ANSI caller sees.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// One sequence without its ESC, starting with "[" and ending with its terminator.
void LocalAnsi(std::string_view sequence);
// Bold and blink off (program start).
void ResetLocalAnsi();

}  // namespace kit
