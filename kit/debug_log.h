// The debug log DEBUG<node>.BVK in the program's directory: one line per kit step,
// " % " + MM-DD-YY + "  " + HH:MM:SS.hh + "   " + message, written only in debug mode.
#pragma once

#include <string>
#include <string_view>

namespace kit {

void DebugLog(std::string_view message);

// MM-DD-YY of the DOS date.
std::string DateText();
// HH:MM:SS.hh of the DOS time.
std::string DebugTimeText();

}  // namespace kit
