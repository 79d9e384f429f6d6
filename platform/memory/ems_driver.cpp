// The expanded memory manager (LIM EMS 4.0, INT 67h): handles owning 16 KB logical pages
// kept on the host, shown through the four physical pages of the frame at E000h.
//
// The frame is part of the memory model, so mapping copies: a physical page's 16 KB go
// back to the logical page it showed, then the new logical page's bytes come in. A logical
// page shows in one physical page at a time; mapping it into a second one moves it there.
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/memory/dos_memory_internal.h"
#include "platform/memory/memory.h"

namespace platform::memory::detail {
namespace {

constexpr uint32_t kPageBytes = 16 * 1024;
constexpr int kPhysicalPages = 4;
constexpr size_t kHandles = 255;  // handle 0 is the system's, with no pages
constexpr uint16_t kUnmap = 0xFFFF;
constexpr uint8_t kVersion40 = 0x40;

// Status codes in AH.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadHandle = 0x83;
constexpr uint8_t kNoHandles = 0x85;
constexpr uint8_t kMoreThanTotal = 0x87;
constexpr uint8_t kMoreThanFree = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kBadLogicalPage = 0x8A;
constexpr uint8_t kBadPhysicalPage = 0x8B;

struct Handle {
  bool open = false;
  std::vector<uint8_t> pages;  // count * 16 KB
  uint16_t Count() const { return static_cast<uint16_t>(pages.size() / kPageBytes); }
};

struct Mapping {
  uint16_t handle = 0;
  uint16_t page = 0;
};

// ResetEms sets each field back itself.
struct Ems {
  uint16_t totalPages = 0;
  uint16_t freePages = 0;
  std::array<Handle, kHandles> handles{};
  std::array<std::optional<Mapping>, kPhysicalPages> mapped{};
};

Ems& TheEms() {
  static Ems ems;
  return ems;
}

uint8_t* Window(int physical) {
  return At(kEmsFrameSegment, static_cast<uint16_t>(physical * kPageBytes));
}

// Writes the frame's page back to the logical page it shows.
void Unmap(Ems& ems, int physical) {
  std::optional<Mapping>& m = ems.mapped[physical];
  if (!m) return;
  std::memcpy(ems.handles[m->handle].pages.data() + m->page * kPageBytes, Window(physical),
              kPageBytes);
  m.reset();
}

bool ValidHandle(const Ems& ems, uint16_t handle) {
  return handle < kHandles && ems.handles[handle].open;
}

void Allocate(Ems& ems, Registers& regs) {
  const uint16_t count = regs.bx;
  if (count == 0) return regs.set_ah(kZeroPages);
  if (count > ems.totalPages) return regs.set_ah(kMoreThanTotal);
  if (count > ems.freePages) return regs.set_ah(kMoreThanFree);
  for (uint16_t h = 1; h < kHandles; ++h) {
    Handle& handle = ems.handles[h];
    if (handle.open) continue;
    handle.open = true;
    handle.pages.assign(static_cast<size_t>(count) * kPageBytes, 0);
    ems.freePages = static_cast<uint16_t>(ems.freePages - count);
    regs.dx = h;
    return regs.set_ah(kOk);
  }
  regs.set_ah(kNoHandles);
}

void Map(Ems& ems, Registers& regs) {
  const int physical = regs.al();
  const uint16_t handle = regs.dx;
  const uint16_t page = regs.bx;
  if (!ValidHandle(ems, handle)) return regs.set_ah(kBadHandle);
  if (physical >= kPhysicalPages) return regs.set_ah(kBadPhysicalPage);
  if (page != kUnmap && page >= ems.handles[handle].Count()) return regs.set_ah(kBadLogicalPage);
  Unmap(ems, physical);
  if (page != kUnmap) {
    for (int other = 0; other < kPhysicalPages; ++other) {
      const std::optional<Mapping>& m = ems.mapped[other];
      if (m && m->handle == handle && m->page == page) Unmap(ems, other);
    }
    std::memcpy(Window(physical), ems.handles[handle].pages.data() + page * kPageBytes, kPageBytes);
    ems.mapped[physical] = Mapping{handle, page};
  }
  regs.set_ah(kOk);
}

void Release(Ems& ems, Registers& regs) {
  const uint16_t handle = regs.dx;
  if (handle == 0) return regs.set_ah(kOk);  // the system's handle keeps its zero pages
  if (!ValidHandle(ems, handle)) return regs.set_ah(kBadHandle);
  for (std::optional<Mapping>& m : ems.mapped) {
    if (m && m->handle == handle) m.reset();
  }
  Handle& h = ems.handles[handle];
  ems.freePages = static_cast<uint16_t>(ems.freePages + h.Count());
  h = Handle{};
  regs.set_ah(kOk);
}

}  // namespace

void ResetEms(uint32_t kilobytes) {
  Ems& ems = TheEms();
  // Field by field, and only what is not as it starts: a whole new Ems is 8 KB of stack
  // copied over the table, whose pages stay untouched until the EMS is used.
  for (Handle& handle : ems.handles) {
    if (handle.open || handle.pages.capacity() != 0) handle = Handle{};
  }
  for (std::optional<Mapping>& mapping : ems.mapped) mapping.reset();
  ems.totalPages = static_cast<uint16_t>(kilobytes / (kPageBytes / 1024));
  ems.freePages = ems.totalPages;
  if (ems.totalPages > 0) ems.handles[0].open = true;
}

bool EmsPresent() {
  return TheEms().totalPages > 0;
}

void EmsInterrupt(Registers& regs) {
  Ems& ems = TheEms();
  switch (regs.ah()) {
    case 0x40:  // status
      return regs.set_ah(kOk);
    case 0x41:  // page frame segment
      regs.bx = kEmsFrameSegment;
      return regs.set_ah(kOk);
    case 0x42:  // unallocated and total pages
      regs.bx = ems.freePages;
      regs.dx = ems.totalPages;
      return regs.set_ah(kOk);
    case 0x43:
      return Allocate(ems, regs);
    case 0x44:
      return Map(ems, regs);
    case 0x45:
      return Release(ems, regs);
    case 0x46:  // version
      regs.set_al(kVersion40);
      return regs.set_ah(kOk);
    case 0x4B: {  // open handles
      uint16_t open = 0;
      for (const Handle& h : ems.handles) open = static_cast<uint16_t>(open + (h.open ? 1 : 0));
      regs.bx = open;
      return regs.set_ah(kOk);
    }
    case 0x4C:  // pages of a handle
      if (!ValidHandle(ems, regs.dx)) return regs.set_ah(kBadHandle);
      regs.bx = ems.handles[regs.dx].Count();
      return regs.set_ah(kOk);
    default:  // functions nothing here uses stay unanswered
      return;
  }
}

}  // namespace platform::memory::detail
