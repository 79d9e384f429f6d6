// Fuzzes the FOSSIL driver on a telnet line: a caller on a real socket pair sends
// whatever bytes come; the door reads them through INT 14h, then a child's COMn relay
// carries the rest. Properties: neither the door nor the child ever gets more bytes
// than the caller sent, the driver's answers stay bounded, and nothing of the line
// blocks (the caller's socket is never left full: its buffer holds the whole input).
//
// Input: byte 0 splits the rest between the door's part and the child's part.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/child_wait.h"
#include "platform/base/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/line/fossil_driver.h"
#include "platform/machine/interrupts.h"

namespace {

using namespace platform;

void Check(bool ok) {
  if (!ok) std::abort();
}

Registers Call(uint8_t function) {
  Registers regs;
  regs.set_ah(function);
  regs.dx = 0;
  Intr(0x14, regs);
  return regs;
}

std::string Drain(int fd) {
  std::string got;
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static VirtualClock clock;
  InstallClock(&clock);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.size() * data[0] / 255;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int caller = pair[0];
  setenv("VDOS_COM1", ("fd:" + std::to_string(pair[1]) + ",telnet").c_str(), 1);
  fossil::Reset();
  fossil::InstallDriver();
  Registers init;
  init.ax = 0x1C00;
  init.dx = 0;
  Intr(0x14, init);
  Check(init.ax == 0x1954);

  // The door's part: read through 02h while 03h says something is there.
  Check(send(caller, rest.data(), split, MSG_DONTWAIT) == static_cast<ssize_t>(split));
  std::size_t doorRead = 0;
  for (int guard = 0; guard < 100000 && (Call(0x03).ah() & 0x01) != 0; ++guard) {
    Call(0x02);
    ++doorRead;
  }
  Check(doorRead <= split);

  // The child's part through COM1's relay, pumped as Exec's wait would.
  DosHandle handle = 0;
  std::string child;
  if (dos::Open("COM1", openmode::kReadWrite, handle) == kDosOk) {
    const int childFd = dos::HostFdOf(handle);
    const std::string childPart = rest.substr(split);
    Check(send(caller, childPart.data(), childPart.size(), MSG_DONTWAIT) ==
          static_cast<ssize_t>(childPart.size()));
    for (child_wait::Hook* hook : child_wait::Hooks()) hook->ChildStarted();
    for (int round = 0; round < 64; ++round) {
      std::vector<pollfd> fds;
      for (child_wait::Hook* hook : child_wait::Hooks()) hook->Prepare(fds);
      for (child_wait::Hook* hook : std::vector<child_wait::Hook*>(child_wait::Hooks())) {
        hook->Pump();
      }
      const std::string got = Drain(childFd);
      child += got;
      if (got.empty() && round > 2) break;
    }
    Check(child.size() <= childPart.size());
    for (child_wait::Hook* hook : std::vector<child_wait::Hook*>(child_wait::Hooks())) {
      hook->ChildEnded();
    }
    dos::Close(handle);
  }
  const std::string answers = Drain(caller);
  Check(answers.size() <= 64 + 5 * rest.size());

  fossil::Reset();
  fossil::RemoveDriver();
  close(caller);
  close(pair[1]);
  unsetenv("VDOS_COM1");
  InstallClock(nullptr);
  return 0;
}
