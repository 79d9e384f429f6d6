// The three swap stores over the machine's drivers: EMS through INT 67h and its page
// frame, XMS through INT 2Fh 4300h/4310h and the driver entry, the swap file through
// DOS. A stream keeps the running position (EMS logical page and paragraph in it, XMS
// byte offset, file position).
#include "launcher/swap_store.h"

#include <algorithm>
#include <cstring>

#include "launcher/swap_exec.h"
#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"

namespace launcher {
namespace {

using resident::StoreKind;

constexpr uint8_t kEmsVector = 0x67;
constexpr uint8_t kMultiplexVector = 0x2F;
constexpr char kEmsDeviceName[] = "EMMXXXX0";
// An EMS page is 16 KB, which is 1024 paragraphs of 16 bytes.
constexpr uint16_t kEmsPageParagraphs = 1024;
constexpr uint8_t kEmsMinimumVersion = 0x30;
// Both sizes are in paragraphs and keep a transfer within the 16-bit byte count of a DOS call:
// 08FFh is 36848 bytes, 0800h is 32768. A split leaves at least 0100h paragraphs for the last
// piece, since 0900h is the smallest count that gets split.
constexpr uint16_t kFileChunkLimit = 0x08FF;
constexpr uint16_t kFileChunk = 0x0800;

// EMS calls return their status in AH, zero for success. XMS calls signal success with AX = 1
// instead, so this test does not fit them.
bool Ok(const platform::Registers& regs) {
  return regs.ah() == 0;
}

// The INT 67h vector's segment is that of the driver's device header, whose 8-character name
// starts at offset 0Ah. The vector's own offset plays no part. This has to come before any INT 67h
// call, because without a driver the vector may lead anywhere.
bool EmsPresent() {
  uint16_t segment = 0;
  uint16_t offset = 0;
  platform::memory::GetVector(kEmsVector, segment, offset);
  return std::memcmp(platform::memory::At(segment, 0x0A), kEmsDeviceName, 8) == 0;
}

// Allocation comes last, so a failure in an earlier check leaves no pages to give back. The state
// is written only once everything has succeeded.
bool ReserveEms(uint32_t paragraphs, resident::LauncherState& state) {
  if (!EmsPresent()) return false;
  platform::Registers regs;
  regs.ax = 0x4000;  // status
  platform::Intr(kEmsVector, regs);
  if (!Ok(regs)) return false;
  regs = {};
  regs.ax = 0x4600;  // version
  platform::Intr(kEmsVector, regs);
  if (!Ok(regs) || regs.al() < kEmsMinimumVersion) return false;
  regs = {};
  regs.ax = 0x4100;  // page frame
  platform::Intr(kEmsVector, regs);
  if (!Ok(regs)) return false;
  const uint16_t frame = regs.bx;
  regs = {};
  regs.ax = 0x4300;  // allocate pages
  // Rounds up to whole pages: 1024 paragraphs take one page, 1025 take two.
  regs.bx = static_cast<uint16_t>((paragraphs + kEmsPageParagraphs - 1) / kEmsPageParagraphs);
  platform::Intr(kEmsVector, regs);
  if (!Ok(regs)) return false;
  state.storeHandle = regs.dx;
  state.emsPageFrame = frame;
  return true;
}

// The multiplex interrupt only finds the driver. Its functions are then reached by far calls to
// the entry point kept in the state, which later moves and the release also use.
bool ReserveXms(uint32_t paragraphs, resident::LauncherState& state) {
  platform::Registers regs;
  regs.ax = 0x4300;
  platform::Intr(kMultiplexVector, regs);
  if (regs.al() != 0x80) return false;
  regs = {};
  regs.ax = 0x4310;
  platform::Intr(kMultiplexVector, regs);
  state.xmsEntrySegment = regs.es;
  state.xmsEntryOffset = regs.bx;
  regs = {};
  regs.set_ah(0x09);  // allocate extended memory block, DX in KB
  // A kilobyte is 64 paragraphs, rounded up: 64 paragraphs ask for 1 KB, 65 for 2 KB.
  regs.dx = static_cast<uint16_t>((paragraphs + 63) / 64);
  platform::memory::CallFar(state.xmsEntrySegment, state.xmsEntryOffset, regs);
  if (regs.ax != 1) return false;
  state.storeHandle = regs.dx;
  return true;
}

void DeleteSwapFile(const resident::LauncherState& state) {
  platform::dos::Delete(state.swapName.data());
}

// With kCreateUnique the directory is passed on and the created file's name comes back in name.
// Without it, swapDirectory is itself used as the file name.
bool ReserveFile(uint16_t storeFlags, const std::string& swapDirectory, uint32_t paragraphs,
                 resident::LauncherState& state) {
  const uint8_t attributes =
      (storeFlags & storeflag::kHiddenSwapFile) != 0 ? platform::attr::kHidden : 0;
  std::string name;
  platform::DosHandle handle = 0;
  const uint16_t created =
      (storeFlags & storeflag::kCreateUnique) != 0
          ? platform::dos::CreateUnique(swapDirectory, attributes, name, handle)
          : platform::dos::Create(name = swapDirectory, attributes, handle);
  if (created != platform::kDosOk) return false;
  // The comparison is >= because the record must also hold the terminating zero.
  if (name.size() >= resident::kSwapNameSize) {
    // No room for the name in the record: the file could not be found again.
    platform::dos::Close(handle);
    platform::dos::Delete(name);
    return false;
  }
  state.swapName.fill(0);
  std::copy(name.begin(), name.end(), state.swapName.begin());
  state.storeHandle = handle;
  bool remote = false;
  if ((storeFlags & storeflag::kNoPreallocateRemote) != 0)
    platform::dos::IsRemoteHandle(handle, remote);
  if (ShouldPreallocate(storeFlags, remote) && paragraphs > 0) {
    // Writing one byte at the last position makes DOS extend the file to full size, so a full disk
    // shows up here and not halfway through the image. For 10 paragraphs the byte goes to position
    // 159. With zero paragraphs the subtraction would wrap, hence the test above.
    const uint32_t last = paragraphs * 16 - 1;
    uint32_t position = 0;
    uint32_t done = 0;
    const uint8_t byte = 0;
    // DOS reports a full disk as a short count without an error, so done is checked too. The final
    // seek returns to the start, where the image must begin.
    const bool sized =
        platform::dos::Seek(handle, last, platform::SeekOrigin::kStart, position) == 0 &&
        position == last && platform::dos::Write(handle, &byte, 1, done) == 0 && done == 1 &&
        platform::dos::Seek(handle, 0, platform::SeekOrigin::kStart, position) == 0;
    if (!sized) {
      platform::dos::Close(handle);
      DeleteSwapFile(state);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ShouldPreallocate(uint16_t storeFlags, bool remote) {
  if ((storeFlags & storeflag::kNoPreallocate) != 0) return false;
  return !((storeFlags & storeflag::kNoPreallocateRemote) != 0 && remote);
}

// The first store that is both enabled by its flag and able to reserve the space wins; a failed
// one just passes the turn on. The file is tried last in either order. With all three enabled and
// kXmsFirst set, the order is XMS, EMS, file.
StoreKind ReserveStore(uint16_t storeFlags, const std::string& swapDirectory, uint32_t paragraphs,
                       resident::LauncherState& state) {
  const bool xmsFirst = (storeFlags & storeflag::kXmsFirst) != 0;
  const StoreKind order[3] = {xmsFirst ? StoreKind::kXms : StoreKind::kEms,
                              xmsFirst ? StoreKind::kEms : StoreKind::kXms, StoreKind::kFile};
  for (StoreKind kind : order) {
    bool reserved = false;
    switch (kind) {
      case StoreKind::kEms:
        reserved = (storeFlags & storeflag::kUseEms) != 0 && ReserveEms(paragraphs, state);
        break;
      case StoreKind::kXms:
        reserved = (storeFlags & storeflag::kUseXms) != 0 && ReserveXms(paragraphs, state);
        break;
      default:
        reserved = (storeFlags & storeflag::kUseSwapFile) != 0 &&
                   ReserveFile(storeFlags, swapDirectory, paragraphs, state);
        break;
    }
    if (reserved) {
      // SwapStream picks its transfer and release paths by this field.
      state.storeKind = kind;
      return kind;
    }
  }
  state.storeKind = StoreKind::kNone;
  return StoreKind::kNone;
}

// Each call continues where the previous one stopped, and no position is stored with the data.
// Blocks must therefore be read back in the order and sizes in which they were written.
bool SwapStream::Write(uint32_t linear, uint32_t paragraphs) {
  switch (state_.storeKind) {
    case StoreKind::kEms:
      return Ems(linear, paragraphs, true);
    case StoreKind::kXms:
      return Xms(linear, paragraphs, true);
    case StoreKind::kFile:
      return File(linear, paragraphs, true);
    default:
      return false;
  }
}

bool SwapStream::Read(uint32_t linear, uint32_t paragraphs) {
  switch (state_.storeKind) {
    case StoreKind::kEms:
      return Ems(linear, paragraphs, false);
    case StoreKind::kXms:
      return Xms(linear, paragraphs, false);
    case StoreKind::kFile:
      return File(linear, paragraphs, false);
    default:
      return false;
  }
}

// emsOffset_ counts paragraphs used in the mapped page, and 1024 means the next page must be
// mapped first. From a fresh start, 1500 paragraphs fill page 0 and 476 paragraphs of page 1. The
// next call goes on at 476, relying on that page still being mapped.
bool SwapStream::Ems(uint32_t linear, uint32_t paragraphs, bool toStore) {
  while (paragraphs > 0) {
    if (emsOffset_ >= kEmsPageParagraphs) {
      platform::Registers regs;
      regs.ax = 0x4400;  // map logical page BX to physical page 0
      regs.bx = emsNextPage_++;
      regs.dx = state_.storeHandle;
      platform::Intr(kEmsVector, regs);
      if (!Ok(regs)) return false;
      emsOffset_ = 0;
    }
    const uint32_t count = std::min<uint32_t>(paragraphs, kEmsPageParagraphs - emsOffset_);
    uint8_t* page =
        platform::memory::At(state_.emsPageFrame, static_cast<uint16_t>(emsOffset_ * 16));
    uint8_t* memory = platform::memory::At(linear);
    if (toStore) {
      std::memmove(page, memory, count * 16);
    } else {
      std::memmove(memory, page, count * 16);
    }
    emsOffset_ = static_cast<uint16_t>(emsOffset_ + count);
    linear += count * 16;
    paragraphs -= count;
  }
  return true;
}

bool SwapStream::Xms(uint32_t linear, uint32_t paragraphs, bool toStore) {
  if (paragraphs == 0) return true;
  // The move request, in the order the XMS move function defines.
  uint8_t* request = platform::memory::At(psp_, resident::kXmsMoveRequest);
  const uint32_t length = paragraphs * 16;
  // The driver takes conventional memory as segment:offset, segment in the high word: linear
  // 12345h becomes 1234:0005, stored as 12340005h.
  const uint32_t farAddress = ((linear >> 4) << 16) | (linear & 0x0F);
  auto put16 = [&](int at, uint16_t v) {
    request[at] = static_cast<uint8_t>(v);
    request[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](int at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v));
    put16(at + 2, static_cast<uint16_t>(v >> 16));
  };
  put32(0, length);
  // Handle 0 marks the conventional memory side, whose offset field is then read as a far address.
  // The other side gives the block's handle and a byte offset in it.
  put16(4, toStore ? 0 : state_.storeHandle);
  put32(6, toStore ? farAddress : xmsOffset_);
  put16(10, toStore ? state_.storeHandle : 0);
  put32(12, toStore ? xmsOffset_ : farAddress);
  platform::Registers regs;
  regs.set_ah(0x0B);
  regs.ds = psp_;
  regs.si = resident::kXmsMoveRequest;
  platform::memory::CallFar(state_.xmsEntrySegment, state_.xmsEntryOffset, regs);
  if (regs.ax != 1) return false;
  xmsOffset_ += length;
  return true;
}

bool SwapStream::File(uint32_t linear, uint32_t paragraphs, bool toStore) {
  while (paragraphs > 0) {
    // 5000 paragraphs go as 2048, 2048 and 904.
    const uint32_t chunk = paragraphs <= kFileChunkLimit ? paragraphs : kFileChunk;
    uint32_t done = 0;
    uint8_t* memory = platform::memory::At(linear);
    const uint16_t error = toStore
                               ? platform::dos::Write(state_.storeHandle, memory, chunk * 16, done)
                               : platform::dos::Read(state_.storeHandle, memory, chunk * 16, done);
    // A short count is a failure even without an error code: a full disk when writing, a truncated
    // file when reading.
    if (error != platform::kDosOk || done != chunk * 16) return false;
    linear += chunk * 16;
    paragraphs -= chunk;
  }
  return true;
}

// Closing the file makes DOS bring its directory entry up to date; StartReading opens it again by
// name. fileOpen_ is cleared first, so Release does not close the handle a second time. An XMS
// block needs nothing here.
bool SwapStream::FinishWriting() {
  if (state_.storeKind == StoreKind::kFile) {
    fileOpen_ = false;
    return platform::dos::Close(state_.storeHandle) == platform::kDosOk;
  }
  if (state_.storeKind == StoreKind::kEms) {
    platform::Registers regs;
    regs.ax = 0x4400;
    regs.bx = 0xFFFF;  // unmaps physical page 0; the answer does not matter
    regs.dx = state_.storeHandle;
    platform::Intr(kEmsVector, regs);
  }
  return true;
}

bool SwapStream::StartReading() {
  emsNextPage_ = 0;
  // A full offset forces the first read to map logical page 0.
  emsOffset_ = kEmsPageParagraphs;
  xmsOffset_ = 0;
  if (state_.storeKind != StoreKind::kFile) return true;
  platform::DosHandle handle = 0;
  if (platform::dos::Open(state_.swapName.data(), platform::openmode::kRead, handle) !=
      platform::kDosOk) {
    return false;
  }
  // The reopened file may have another handle number, so the one from the reservation is replaced.
  state_.storeHandle = handle;
  fileOpen_ = true;
  return true;
}

// Repeated calls do nothing, so a handle is not freed twice.
void SwapStream::Release() {
  if (released_) return;
  released_ = true;
  platform::Registers regs;
  switch (state_.storeKind) {
    case StoreKind::kEms:
      regs.ax = 0x4500;
      regs.dx = state_.storeHandle;
      platform::Intr(kEmsVector, regs);
      break;
    case StoreKind::kXms:
      regs.set_ah(0x0A);
      regs.dx = state_.storeHandle;
      platform::memory::CallFar(state_.xmsEntrySegment, state_.xmsEntryOffset, regs);
      break;
    case StoreKind::kFile:
      // Between FinishWriting and StartReading the stored number is no longer an open handle of
      // this stream, so only the deletion by name remains.
      if (fileOpen_) platform::dos::Close(state_.storeHandle);
      fileOpen_ = false;
      DeleteSwapFile(state_);
      break;
    default:
      break;
  }
}

}  // namespace launcher
