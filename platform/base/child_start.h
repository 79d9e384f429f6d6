// Platform-private: starting a host program as a child that cannot outlive the program.
// The child gets the parent-death signal SIGKILL between fork and exec (the rule of
// parent_death.h): when the thread that started it ends (the program killed with
// SIGKILL, say), the kernel kills it, so no transfer program is left on the caller's
// line. SIGKILL, not SIGHUP: a program's orderly end already gives its children SIGHUP
// and time; this is the path where nobody is left to follow up on one that ignores
// SIGHUP. The thread that starts the child must be the one that waits for it, as the
// signal follows the starting thread. The kernel drops the setting for a set-user-ID
// program.
#pragma once

#include <sys/types.h>

namespace platform::child_start {

struct ChildSpec {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // The descriptors that become the child's 0-2 (-1: the null device); no other
  // descriptor reaches the child. Each must be 3 or above, or equal to its target.
  int handles[3] = {-1, -1, -1};
  // A process group of the child's own.
  bool ownGroup = false;
  // With ownGroup: the child's handle (0-2) that is the program's controlling terminal,
  // whose foreground group the child's group becomes; -1 for none.
  int terminalHandle = -1;
};

// Starts the child, with every signal action at its default and an empty signal mask;
// 0 and its pid, or the errno of what failed (fork, or exec in the
// child, which then never ran).
int Start(const ChildSpec& spec, pid_t& pid);

}  // namespace platform::child_start
