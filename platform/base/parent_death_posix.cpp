// The parent-death signal of the running program (prctl PR_SET_PDEATHSIG).
#include "platform/base/parent_death.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace parent_death {

Armed Arm(int signal, pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, signal) != 0) return Armed::kFailed;
  // Compared after the prctl: a parent that died before it shows as a changed getppid, one that
  // dies later brings the signal.
  return getppid() == parent ? Armed::kYes : Armed::kParentGone;
}

}  // namespace parent_death

void EndWithParent() {
  const pid_t parent = getppid();
  int signal = 0;
  if (prctl(PR_GET_PDEATHSIG, &signal) != 0) return;
  // A signal already set is kept, and raised here only if the parent changed since the first
  // getppid.
  if (signal != 0) {
    if (getppid() != parent) raise(signal);
    return;
  }
  signal = SIGHUP;
  if (parent_death::Arm(signal, parent) == parent_death::Armed::kParentGone) raise(signal);
}

}  // namespace platform
