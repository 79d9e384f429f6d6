// The extended memory driver (XMS 3.0): INT 2Fh 4300h/4310h find it, its entry in the
// memory model is reached with CallFar. Extended memory blocks are host byte arrays; the
// move function copies between them and real-mode memory (handle 0, offset seg:off).
// There is no HMA and no locking: blocks never move, as nothing here can see them.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/memory/dos_memory_internal.h"
#include "platform/memory/memory.h"

namespace platform::memory::detail {
namespace {

constexpr size_t kHandles = 32;  // as a driver's default handle table
constexpr uint16_t kVersion = 0x0300;
constexpr uint16_t kRevision = 0x0100;

// Error codes in BL.
constexpr uint8_t kNotImplemented = 0x80;
constexpr uint8_t kAllAllocated = 0xA0;
constexpr uint8_t kNoHandles = 0xA1;
constexpr uint8_t kBadHandle = 0xA2;
constexpr uint8_t kBadSourceHandle = 0xA3;
constexpr uint8_t kBadSourceOffset = 0xA4;
constexpr uint8_t kBadDestHandle = 0xA5;
constexpr uint8_t kBadDestOffset = 0xA6;
constexpr uint8_t kBadLength = 0xA7;

struct Block {
  bool open = false;
  std::vector<uint8_t> bytes;
  uint16_t Kilobytes() const { return static_cast<uint16_t>(bytes.size() / 1024); }
};

struct Xms {
  uint32_t totalKb = 0;
  uint32_t freeKb = 0;
  std::array<Block, kHandles> blocks{};
};

Xms& TheXms() {
  static Xms xms;
  return xms;
}

void Fail(Registers& regs, uint8_t code) {
  regs.ax = 0;
  regs.set_bl(code);
}

// Handles are 1-based slots.
Block* BlockOf(Xms& xms, uint16_t handle) {
  if (handle == 0 || handle > kHandles || !xms.blocks[handle - 1].open) return nullptr;
  return &xms.blocks[handle - 1];
}

void Allocate(Xms& xms, Registers& regs) {
  if (regs.dx > xms.freeKb) return Fail(regs, kAllAllocated);
  for (size_t i = 0; i < kHandles; ++i) {
    Block& block = xms.blocks[i];
    if (block.open) continue;
    block.open = true;
    block.bytes.assign(static_cast<size_t>(regs.dx) * 1024, 0);
    xms.freeKb -= regs.dx;
    regs.ax = 1;
    regs.dx = static_cast<uint16_t>(i + 1);
    return;
  }
  Fail(regs, kNoHandles);
}

void Free(Xms& xms, Registers& regs) {
  Block* block = BlockOf(xms, regs.dx);
  if (block == nullptr) return Fail(regs, kBadHandle);
  xms.freeKb += block->Kilobytes();
  *block = Block{};
  regs.ax = 1;
}

uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t WordAt(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The bytes an end of a move names, or nullptr when they lie outside its memory.
uint8_t* Place(Xms& xms, uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
  badHandle = false;
  if (handle == 0) {
    const uint32_t linear =
        Linear(static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset));
    if (static_cast<uint64_t>(linear) + length > kSize) return nullptr;
    return At(linear);
  }
  Block* block = BlockOf(xms, handle);
  if (block == nullptr) {
    badHandle = true;
    return nullptr;
  }
  if (static_cast<uint64_t>(offset) + length > block->bytes.size()) return nullptr;
  return block->bytes.data() + offset;
}

// 0Bh, DS:SI -> length (32), source handle, source offset (32), dest handle, dest offset (32).
void Move(Xms& xms, Registers& regs) {
  const uint32_t at = Linear(regs.ds, regs.si);
  if (at + 16 > kSize) return Fail(regs, kBadSourceOffset);
  const uint8_t* request = At(at);
  const uint32_t length = Dword(request);
  const uint16_t sourceHandle = WordAt(request + 4);
  const uint32_t sourceOffset = Dword(request + 6);
  const uint16_t destHandle = WordAt(request + 10);
  const uint32_t destOffset = Dword(request + 12);
  bool badHandle = false;
  const uint8_t* source = Place(xms, sourceHandle, sourceOffset, length, badHandle);
  if (source == nullptr) return Fail(regs, badHandle ? kBadSourceHandle : kBadSourceOffset);
  uint8_t* dest = Place(xms, destHandle, destOffset, length, badHandle);
  if (dest == nullptr) return Fail(regs, badHandle ? kBadDestHandle : kBadDestOffset);
  if (length % 2 != 0) return Fail(regs, kBadLength);
  std::memmove(dest, source, length);
  regs.ax = 1;
  regs.set_bl(0);
}

void Info(Xms& xms, Registers& regs) {
  const Block* block = BlockOf(xms, regs.dx);
  if (block == nullptr) return Fail(regs, kBadHandle);
  uint8_t freeHandles = 0;
  for (const Block& b : xms.blocks) freeHandles = static_cast<uint8_t>(freeHandles + !b.open);
  regs.ax = 1;
  regs.set_bh(0);  // lock count
  regs.set_bl(freeHandles);
  regs.dx = block->Kilobytes();
}

}  // namespace

void ResetXms(uint32_t kilobytes) {
  Xms& xms = TheXms();
  xms = Xms{};
  xms.totalKb = kilobytes;
  xms.freeKb = kilobytes;
}

bool XmsPresent() {
  return TheXms().totalKb > 0;
}

void XmsMultiplex(Registers& regs) {
  if (regs.ax == 0x4300) {
    regs.set_al(0x80);
  } else if (regs.ax == 0x4310) {
    regs.es = kXmsSegment;
    regs.bx = kXmsEntryOffset;
  }
}

void XmsDriver(Registers& regs) {
  Xms& xms = TheXms();
  switch (regs.ah()) {
    case 0x00:  // version, revision, HMA present
      regs.ax = kVersion;
      regs.bx = kRevision;
      regs.dx = 0;
      return;
    case 0x08:  // largest free block and total free, in KB
      regs.ax = static_cast<uint16_t>(xms.freeKb);
      regs.dx = static_cast<uint16_t>(xms.freeKb);
      regs.set_bl(xms.freeKb == 0 ? kAllAllocated : 0);
      return;
    case 0x09:
      return Allocate(xms, regs);
    case 0x0A:
      return Free(xms, regs);
    case 0x0B:
      return Move(xms, regs);
    case 0x0E:
      return Info(xms, regs);
    default:
      return Fail(regs, kNotImplemented);
  }
}

}  // namespace platform::memory::detail
