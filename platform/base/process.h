// The running program as the host sees it: its arguments, its own file name and the
// end of the process. The end is a seam: tests replace it to observe exit codes.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Records argv; called once by each program's main before anything else.
void InitProcess(int argc, char** argv);
// The arguments after the program name (ParamStr(1) ...), as bytes.
const std::vector<std::string>& Arguments();
// The DOS full file name of the running program ("C:\USR\BIN\ANSDOOR"), found as it
// was typed or through PATH, as DOS's ParamStr(0).
std::string ProgramFileName();
// The host path of the directory holding the running program's binary (where the
// platform's COMMAND.COM is found).
std::string ProgramHostDirectory();

using ProcessEndFn = void (*)(int code);
// Ends the process with code after flushing the platform's buffers.
[[noreturn]] void EndProcess(int code);
// Replaces what EndProcess does (it must not return: a test's replacement throws).
void SetProcessEnd(ProcessEndFn fn);

}  // namespace platform
