// The running program's own file name as DOS gives it (ParamStr(0)).
#pragma once

#include <string>

namespace platform {

// The DOS full file name of the running program ("C:\USR\BIN\ANSDOOR"), found as it
// was typed or through PATH.
std::string ProgramFileName();

}  // namespace platform
