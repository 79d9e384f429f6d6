// Platform-private: work that goes on while a child program runs. Exec (4B00h) waits
// for its child in one poll over the descriptors of every registered hook, so a part
// of the platform that serves the child (the FOSSIL driver's telnet relay) keeps
// moving bytes without a thread and without waking for nothing.
#pragma once

#include <poll.h>

#include <vector>

namespace platform::child_wait {

class Hook {
 public:
  virtual ~Hook() = default;
  // Appends the descriptors and events this hook waits for now (none: it is idle).
  virtual void Prepare(std::vector<pollfd>& fds) = 0;
  // After each wake: moves what can be moved without blocking.
  virtual void Pump() = 0;
  // The child has ended: finish what is left. The hook may remove itself here.
  virtual void ChildEnded() = 0;
};

// A hook stays registered until removed; adding one twice keeps one.
void AddHook(Hook& hook);
void RemoveHook(Hook& hook);
// The registered hooks, in the order added (for Exec's wait).
const std::vector<Hook*>& Hooks();

}  // namespace platform::child_wait
