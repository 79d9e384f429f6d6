// The program ends when the one that started it dies: a BBS that kills a door's
// launcher (or the launcher that dies) leaves no door running on, orphaned, on a line
// nobody serves.
#pragma once

namespace platform {

// Asks for SIGHUP when the parent dies (the caller's line hung up, for the FOSSIL driver:
// reason 1), unless a parent-death signal is already set (a program this system starts
// has SIGKILL, the surer one). A parent that has died before the request counts as the
// signal. Before the driver handles SIGHUP, its default action ends the program at
// once; a program started with SIGHUP ignored (nohup) runs on.
void EndWithParent();

}  // namespace platform
