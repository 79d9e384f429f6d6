// The door's INT 14h calls on port 0 of the platform's FOSSIL driver, a bounded read of
// the line's other end, and a program run on COM1, for the driver's tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/exec/load_exec.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"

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

// Runs the program at dosPath with handles 0 and 1 on COM1 as a launcher's "<COM1 >COM1"
// leaves them (two opens of the device); the 4Dh code.
inline uint16_t RunOnCom1(const std::string& dosPath) {
  using namespace platform;
  DosHandle in = 0, out = 0, savedIn = 0, savedOut = 0;
  EXPECT_EQ(dos::Open("COM1", openmode::kRead, in), kDosOk);
  EXPECT_EQ(dos::Open("COM1", openmode::kWrite, out), kDosOk);
  EXPECT_EQ(dos::Duplicate(kStdIn, savedIn), kDosOk);
  EXPECT_EQ(dos::Duplicate(kStdOut, savedOut), kDosOk);
  EXPECT_EQ(dos::ForceDuplicate(in, kStdIn), kDosOk);
  EXPECT_EQ(dos::ForceDuplicate(out, kStdOut), kDosOk);
  dos::Close(in);
  dos::Close(out);
  uint16_t block = 0, largest = 0;
  EXPECT_EQ(memory::AllocateMemory(0x20, block, largest), kDosOk);
  uint8_t* p = memory::At(block, 0);
  std::memset(p, 0, 0x200);
  const uint16_t words[7] = {0, 0x20, block, 0x180, block, 0x190, block};
  std::memcpy(p, words, sizeof words);
  p[0x21] = 0x0D;  // empty tail
  EXPECT_EQ(exec::Exec(dosPath, block, 0), kDosOk);
  EXPECT_EQ(memory::FreeMemory(block), kDosOk);
  dos::ForceDuplicate(savedIn, kStdIn);
  dos::ForceDuplicate(savedOut, kStdOut);
  dos::Close(savedIn);
  dos::Close(savedOut);
  return exec::ChildReturnCode();
}

}  // namespace fossil_calls
