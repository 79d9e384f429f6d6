// The program ends when the one that started it dies: a BBS that kills a door's
// launcher (or the launcher that dies) leaves no door running on, orphaned, on a line
// nobody serves.
#pragma once

#include <sys/types.h>

namespace platform {

// Asks for SIGHUP when the parent dies (the caller's line hung up, for the FOSSIL driver:
// reason 1), unless a parent-death signal is already set (a program this system starts
// has SIGKILL, the surer one). A parent that has died before the request counts as the
// signal. Before the driver handles SIGHUP, its default action ends the program at
// once; a program started with SIGHUP ignored (nohup) runs on.
void EndWithParent();

namespace parent_death {

enum class Armed { kYes, kParentGone, kFailed };

// The one rule for every process of the system: the kernel sends signal to this process
// when the thread that started it ends, and a parent that ended before the request
// (the process's parent is no longer parent, the pid it had) is told as kParentGone,
// since the kernel sends nothing then. kFailed leaves errno. Async-signal-safe: a child
// asks between fork and exec.
Armed Arm(int signal, pid_t parent);

}  // namespace parent_death
}  // namespace platform
