// The idle wait over poll() on the registered sources: the sysop's keyboard, the signal
// wake-up, the caller's line; it ends early at a registered deadline (bytes a driver holds
// back are due). A clock that never blocks the host (the VirtualClock) is moved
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

namespace platform::idle {
namespace {

std::vector<int>& Sources() {
  static std::vector<int> sources;
  return sources;
}

std::vector<SourceFn>& SourceFns() {
  static std::vector<SourceFn> sources;
  return sources;
}

std::vector<DeadlineFn>& DeadlineFns() {
  static std::vector<DeadlineFn> fns;
  return fns;
}

std::vector<BeforeWaitFn>& BeforeWaitFns() {
  static std::vector<BeforeWaitFn> fns;
  return fns;
}

}  // namespace

void AddWaitSource(int fd) {
  auto& sources = Sources();
  if (fd >= 0 && std::find(sources.begin(), sources.end(), fd) == sources.end()) {
    sources.push_back(fd);
  }
}

void AddWaitSource(SourceFn source) {
  auto& sources = SourceFns();
  if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
}

void RemoveWaitSource(int fd) {
  auto& sources = Sources();
  sources.erase(std::remove(sources.begin(), sources.end(), fd), sources.end());
}

void AddWaitDeadline(DeadlineFn deadline) {
  auto& fns = DeadlineFns();
  if (std::find(fns.begin(), fns.end(), deadline) == fns.end()) fns.push_back(deadline);
}

void AddBeforeWait(BeforeWaitFn fn) {
  auto& fns = BeforeWaitFns();
  if (std::find(fns.begin(), fns.end(), fn) == fns.end()) fns.push_back(fn);
}

void BeforeWait() {
  for (BeforeWaitFn fn : BeforeWaitFns()) fn();
}

bool WaitForInput(uint64_t deadline_ms) {
  BeforeWait();
  std::vector<pollfd> fds;
  for (SourceFn source : SourceFns()) {
    const int fd = source();
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  for (int fd : Sources()) fds.push_back({fd, POLLIN, 0});
  uint64_t until = deadline_ms;
  bool due = false;
  for (DeadlineFn deadline : DeadlineFns()) {
    const uint64_t at = deadline();
    if (at <= until) {
      until = at;
      due = true;
    }
  }
  if (WaitForDescriptors(fds, until)) return true;
  return due && TheClock().MonotonicMs() >= until;
}

bool WaitForDescriptors(std::vector<pollfd>& fds, uint64_t deadline_ms) {
  Clock& clock = TheClock();
  const uint64_t now = clock.MonotonicMs();
  const uint64_t remaining = deadline_ms > now ? deadline_ms - now : 0;
  const bool virtualTime = clock.NeverBlocks();
  const int timeout = virtualTime ? 0 : static_cast<int>(std::min<uint64_t>(remaining, INT_MAX));
  const int ready = poll(fds.data(), fds.size(), timeout);
  if (ready > 0 || (ready < 0 && errno == EINTR)) return true;
  if (virtualTime && remaining > 0)
    clock.Delay(static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX)));
  return false;
}

uint64_t NextSecondMs() {
  Clock& clock = TheClock();
  const uint32_t intoSecond = clock.Now().hundredths * 10u;
  return clock.MonotonicMs() + (intoSecond < 1000 ? 1000 - intoSecond : 1);
}

}  // namespace platform::idle
