// Symbolic links among the spellings of one name: the DOS view finds a file by its name
// in any letter case, so a program that puts a file of its own in place must know that
// no spelling of that name is a link through which another program could be sent to
// write elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The first entry of the host directory whose name is name but for the case of ASCII
// letters and which is a symbolic link ("" when there is none or the directory cannot
// be read).
std::string LinkedSpelling(const std::string& hostDir, std::string_view name);

}  // namespace platform
