// The line in the idle wait: an epoll descriptor readable when the caller sent
// something or, with bytes still to send, when the line takes more; and the host sleep
// of a call that cannot move the door on until the line moves.
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <vector>

#include "platform/base/idle_sources.h"
#include "platform/line/fossil_port.h"

namespace platform::fossil::detail {

void StopWatching(Port& port) {
  if (port.epollFd >= 0) {
    idle::RemoveWaitSource(port.epollFd);
    close(port.epollFd);
    port.epollFd = -1;
  } else if (port.line && port.line->ReadFd() >= 0) {
    idle::RemoveWaitSource(port.line->ReadFd());
  }
  port.watchingOutput = false;
}

void WaitForLine(Port& port, uint64_t deadlineMs) {
  std::vector<pollfd> fds;
  if (!port.wire.empty()) fds.push_back({port.line->WriteFd(), POLLOUT, 0});
  if (port.received.size() < kReceiveCapacity && port.wire.size() < kWireLimit) {
    fds.push_back({port.line->ReadFd(), POLLIN, 0});
  }
  if (gWakeRead >= 0) fds.push_back({gWakeRead, POLLIN, 0});
  idle::WaitForDescriptors(fds, deadlineMs);
}

void StartWatching(Port& port) {
  if (port.epollFd >= 0 || !port.line || port.line->Closed()) return;
  port.epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (port.epollFd < 0) {
    idle::AddWaitSource(port.line->ReadFd());  // still wakes for the caller's bytes
    return;
  }
  epoll_event in{};
  in.events = EPOLLIN;
  in.data.fd = port.line->ReadFd();
  epoll_ctl(port.epollFd, EPOLL_CTL_ADD, port.line->ReadFd(), &in);
  if (port.line->WriteFd() != port.line->ReadFd()) {
    epoll_event out{};
    out.data.fd = port.line->WriteFd();
    epoll_ctl(port.epollFd, EPOLL_CTL_ADD, port.line->WriteFd(), &out);
  }
  port.watchingOutput = false;
  idle::AddWaitSource(port.epollFd);
}

void WatchOutput(Port& port, bool on) {
  if (port.epollFd < 0 || port.watchingOutput == on) return;
  port.watchingOutput = on;
  const int fd = port.line->WriteFd();
  epoll_event event{};
  event.data.fd = fd;
  event.events = (on ? EPOLLOUT : 0u) | (fd == port.line->ReadFd() ? EPOLLIN : 0u);
  epoll_ctl(port.epollFd, EPOLL_CTL_MOD, fd, &event);
}

}  // namespace platform::fossil::detail
