// ShowFile: a display file (a menu, a help text) sent line by line to the caller and the
// local screen, its control codes replaced by values about the caller and the system,
// by colour changes, pauses and waits; ANSI sequences in it go out whole. An optional
// page pause stops every screenful.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// textColour 0-15 (0 keeps the colour), pauseMode 0 none, 1 "---PAUSED---",
// 2 "More? (Y,n) ", promptColour 0-15 (0 never pauses); out-of-range values count as 0.
// A name without a dot gets .ANS (ANSI caller, file present) or .ASC; an empty directory
// is the current one. May end the program with reason 5 (no EXITINFO.BBS); one shorter
// than a record switches ReadExitInfo off for the rest of the run.
void ShowFile(uint8_t textColour, uint8_t pauseMode, uint8_t promptColour,
              std::string_view fileName, std::string_view directory);

}  // namespace kit
