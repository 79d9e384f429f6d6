// The door's INT 14h calls on port 0 of the platform's FOSSIL driver, and a bounded read
// of the line's other end, for the driver's tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/interrupts.h"

namespace fossil_calls {

constexpr int kPeerWaitMs = 5000;  // bound on waiting for the other end

inline platform::Registers Call(uint8_t function, uint8_t al = 0) {
  platform::Registers regs;
  regs.set_ah(function);
  regs.set_al(al);
  regs.dx = 0;
  platform::Intr(0x14, regs);
  return regs;
}

// Extended activation (1Ch); true when the driver answered with its signature.
inline bool Activate() {
  platform::Registers regs;
  regs.ax = 0x1C00;
  regs.dx = 0;
  platform::Intr(0x14, regs);
  return regs.ax == 0x1954;
}

// Reads from fd until want bytes came, the end, or the bound.
inline std::string ReadPeer(int fd, std::size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPeerWaitMs) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace fossil_calls
