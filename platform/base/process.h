// The running program as the host sees it: its arguments, its own file name and the
// end of the process. The end is a seam: tests replace it to observe exit codes.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Records argv; called once by each program's main before anything else.
void InitProcess(int argc, char** argv);
// argv[0] as the program was started.
const std::string& ProgramArgv0();
// The arguments after the program name (ParamStr(1) ...), as bytes.
const std::vector<std::string>& Arguments();
// The host paths of the running program's binary: as it was typed or found through
// PATH first, then as the kernel names it. Empty ones are left out.
std::vector<std::string> ProgramHostPaths();
// The host path of the directory holding the running program's binary (where the
// platform's COMMAND.COM is found).
std::string ProgramHostDirectory();
// The host path of the running program's binary, as the kernel names it.
std::string ProgramHostFile();

// Where the program's logs go (host path), or empty for beside the program. An installed
// program (its directory is the install prefix's bin directory) writes none there, which
// a sysop seldom reads and the BBS's user need not be able to write: they go to
// VDOS_LOGDIR, else to the working directory (the door directory). VDOS_LOGDIR names the
// place for a program anywhere; one that is no directory is told and not used.
std::string LogHostDirectory();
// The choice itself: programDir, the install bin directory and VDOS_LOGDIR's value
// (null when unset) as the host has them, workingDir as well. Empty for beside the
// program; otherwise the directory, and in reason why VDOS_LOGDIR was not taken.
std::string ChooseLogDirectory(const std::string& programDir, const std::string& installBinDir,
                               const char* logDirSetting, const std::string& workingDir,
                               std::string& reason);

// The way out runs the steps each subsystem registered, stage by stage and in the order
// registered: buffers are flushed before the end seam (a test that replaces the end still
// finds its files whole); the host's terminals get their modes back only when the
// process really ends.
enum class EndStage { kFlush, kRestore };
using EndStep = void (*)();
// Registering a step twice keeps one.
void AddEndStep(EndStage stage, EndStep step);

using ProcessEndFn = void (*)(int code);
// Ends the process with code after the registered end steps.
[[noreturn]] void EndProcess(int code);
// Replaces what EndProcess does (it must not return: a test's replacement throws).
void SetProcessEnd(ProcessEndFn fn);

}  // namespace platform
