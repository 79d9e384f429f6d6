// The debug log DEBUG<node>.BVK in the program's directory: one line per kit step,
// " % " + MM-DD-YY + "  " + HH:MM:SS.hh + "   " + message, written only in debug mode.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// The log's state, one part of the kit's (kit/kit_state.h).
struct DebugLogState {
  // Set while a line is written: a failing write ends the program, and the termination
  // handler's own DebugLog must then not try the broken file again.
  bool writing = false;
  bool toldLink = false;  // the sysop was told the log's name is a link
};
DebugLogState& DebugLogging();

void DebugLog(std::string_view message);

// MM-DD-YY of the DOS date.
std::string DateText();
// HH:MM:SS.hh of the DOS time.
std::string DebugTimeText();

}  // namespace kit
