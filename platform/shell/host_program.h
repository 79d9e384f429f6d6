// Inner workings of the interpreter (not for the system): starting a host program it
// found for a command and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace shell::detail {

// Runs the host program at path with its arguments (the first is its name) and
// environment (NAME=value), and waits for it; its result, or kFailed when it could not
// be started (said on standard output and told).
int RunHostProgram(const std::string& path, std::vector<std::string> arguments,
                   std::vector<std::string> environment);

}  // namespace shell::detail
