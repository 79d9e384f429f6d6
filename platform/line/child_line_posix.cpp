// A child that holds the caller's line (a transfer program on COMn): while it runs, the
// driver watches the line for the caller hanging up, without reading what belongs to
// the child, and asks for the child to be ended when the line is gone or the program
// was told to end (SIGHUP, SIGTERM). When it has ended, the line's frame filter is armed.
#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "platform/base/child_wait.h"
#include "platform/base/clock.h"
#include "platform/line/fossil_port.h"

namespace platform::fossil::detail {
namespace {

// A socket's peer closing shows as RDHUP; hang-up and errors are reported whatever was
// asked, so nothing else is asked: the bytes are the child's.
short HangUpEvents(const Port& port) {
  return port.line->OnSocket() ? static_cast<short>(POLLRDHUP) : 0;
}

bool Watched(const Port& port) {
  return port.active && port.line && !port.line->Closed() && !port.lost && !port.codec;
}

class LineHook : public child_wait::Hook {
 public:
  void Prepare(std::vector<pollfd>& fds) override {
    // Readable once SIGHUP or SIGTERM came, so the wait cannot miss one that arrived
    // just before it.
    if (SignalWakeFd() >= 0) fds.push_back({SignalWakeFd(), POLLIN, 0});
    for (Port& port : TheDriver().ports) {
      if (!Watched(port)) continue;
      fds.push_back({port.line->ReadFd(), HangUpEvents(port), 0});
      if (port.line->WriteFd() != port.line->ReadFd()) {
        fds.push_back({port.line->WriteFd(), 0, 0});
      }
    }
  }

  void Pump() override {
    for (Port& port : TheDriver().ports) {
      if (!Watched(port)) continue;
      pollfd p[2] = {{port.line->ReadFd(), HangUpEvents(port), 0}, {port.line->WriteFd(), 0, 0}};
      if (poll(p, 2, 0) <= 0) continue;
      for (const pollfd& one : p) {
        if ((one.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) MarkLost(port);
      }
    }
  }

  // The child's receiver may go on sending its closing frames to the door.
  void ChildEnded() override {
    const uint64_t now = TheClock().MonotonicMs();
    for (Port& port : TheDriver().ports) {
      if (port.lineForChild) port.filter.Arm(now);
      port.lineForChild = false;
    }
  }

  void ChildStarted() override {
    for (Port& port : TheDriver().ports) port.lostBeforeChild = port.lost;
  }

  bool EndChild() override {
    if (HangUpSignalled()) return true;
    for (const Port& port : TheDriver().ports) {
      if (port.active && port.lost && !port.lostBeforeChild) return true;
    }
    return false;
  }
};

}  // namespace

void WatchLineForChildren() {
  static LineHook hook;
  child_wait::AddHook(hook);
}

}  // namespace platform::fossil::detail
