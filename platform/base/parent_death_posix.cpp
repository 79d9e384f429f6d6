// The parent-death signal of the running program (prctl PR_SET_PDEATHSIG).
#include "platform/base/parent_death.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

void EndWithParent() {
  const pid_t parent = getppid();
  int signal = 0;
  if (prctl(PR_GET_PDEATHSIG, &signal) != 0) return;
  if (signal == 0) {
    signal = SIGHUP;
    if (prctl(PR_SET_PDEATHSIG, signal) != 0) return;
  }
  // Gone before the request was made: the kernel sends nothing then.
  if (getppid() != parent) raise(signal);
}

}  // namespace platform
