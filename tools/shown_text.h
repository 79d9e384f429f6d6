// Record texts as the tools print them for the sysop's terminal: a name from users.dat
// may hold control bytes that a terminal would act on (set its title, clear the screen).
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Bytes 00h-1Fh become "^@".."^_" and 7Fh "^?"; every other byte stays as it is.
std::string ShownText(std::string_view text);

}  // namespace tools
