// The idle wait over poll(): the sysop's keyboard, the signal wake-up and the registered
// sources (the caller's line). A VirtualClock never blocks the host: the clock is moved
// to the deadline instead, after one look at the sources. Any other clock runs with
// the host between its own Delays (the skipping clock too), so the time left before the
// deadline, counted on that clock, is what the host waits.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/idle.h"
#include "platform/base/idle_sources.h"
#include "platform/console/view.h"

namespace platform::idle {
namespace {

std::vector<int>& Sources() {
  static std::vector<int> sources;
  return sources;
}

}  // namespace

void AddWaitSource(int fd) {
  auto& sources = Sources();
  if (fd >= 0 && std::find(sources.begin(), sources.end(), fd) == sources.end()) {
    sources.push_back(fd);
  }
}

void RemoveWaitSource(int fd) {
  auto& sources = Sources();
  sources.erase(std::remove(sources.begin(), sources.end(), fd), sources.end());
}

bool WaitForInput(uint64_t deadline_ms) {
  Clock& clock = TheClock();
  const uint64_t now = clock.MonotonicMs();
  const uint64_t remaining = deadline_ms > now ? deadline_ms - now : 0;

  std::vector<pollfd> fds;
  for (int fd : {console::view::KeyboardFd(), console::view::WakeFd()}) {
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  for (int fd : Sources()) fds.push_back({fd, POLLIN, 0});

  const bool virtualTime = dynamic_cast<VirtualClock*>(&clock) != nullptr;
  const int timeout = virtualTime ? 0 : static_cast<int>(std::min<uint64_t>(remaining, INT_MAX));
  const int ready = poll(fds.data(), fds.size(), timeout);
  if (ready > 0 || (ready < 0 && errno == EINTR)) return true;
  if (virtualTime && remaining > 0)
    clock.Delay(static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX)));
  return false;
}

}  // namespace platform::idle
