// Platform-private: work that goes on while a child program runs. Exec (4B00h) waits
// for its child in one poll over the descriptors of every registered hook, so a part
// of the platform that serves the child (the FOSSIL driver's telnet relay) keeps
// moving bytes without a thread and without waking for nothing.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace platform::child_wait {

class Hook {
 public:
  virtual ~Hook() = default;
  // Appends the descriptors and events this hook waits for now (none: it is idle).
  virtual void Prepare(std::vector<pollfd>& fds) = 0;
  // Moves what can be moved without blocking.
  virtual void Pump() = 0;
  // After each wake, with the descriptors as polled (revents set, those of every hook):
  // a hook may skip what did not turn ready. Pumps by default.
  virtual void AfterWait(const std::vector<pollfd>& polled) {
    (void)polled;
    Pump();
  }
  // After Prepare: the longest the wait may last for this hook, in microseconds (negative:
  // as long as it takes). A hook that holds a descriptor back for a moment asks to be
  // woken when the moment is over.
  virtual int64_t WaitLimitUs() { return -1; }
  // The child has ended: finish what is left. The hook may remove itself here.
  virtual void ChildEnded() = 0;
  // A child has just been started.
  virtual void ChildStarted() {}
  // True when the running child must be ended (the line it serves is gone, or the
  // program was told to end).
  virtual bool EndChild() { return false; }
};

// A hook stays registered until removed; adding one twice keeps one.
void AddHook(Hook& hook);
void RemoveHook(Hook& hook);
// The registered hooks, in the order added (for Exec's wait).
const std::vector<Hook*>& Hooks();

// The process group of the running child (0: none), for a signal handler that must end
// it with the program; async-signal-safe.
void SetRunningGroup(int group);
// Sends signal to the running child's group, if any; async-signal-safe.
void SignalRunningGroup(int signal);

}  // namespace platform::child_wait
