// The resident part's records in the memory model and the stub's block re-creation at a
// fixed address (the MCB chain is walked, cut and merged exactly as the stub does).
#include "launcher/resident_part.h"

#include <cstring>

#include "platform/memory/memory.h"

namespace launcher::resident {
namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace

void LauncherState::Store(uint8_t* record) const {
  Put16(record + 0, xmsEntryOffset);
  Put16(record + 2, xmsEntrySegment);
  Put16(record + 4, firstOwnedBlock);
  Put16(record + 6, mainBlock);
  Put16(record + 8, environmentBlock);
  Put16(record + 10, keptBlock);
  Put16(record + 12, emsPageFrame);
  Put16(record + 14, storeHandle);
  Put16(record + 16, furtherBlocks);
  record[18] = static_cast<uint8_t>(storeKind);
  std::memcpy(record + 19, swapName.data(), swapName.size());
  static_assert(19 + kSwapNameSize == kStateRecordSize);
}

void BlockDescriptor::Store(uint8_t* bytes) const {
  std::memset(bytes, 0, kDescriptorSize);
  Put16(bytes + 0, mcb);
  Put16(bytes + 2, size);
  Put16(bytes + 4, dataOffset);
  Put16(bytes + 6, paragraphs);
  Put16(bytes + 8, following);
}

BlockDescriptor BlockDescriptor::Load(const uint8_t* bytes) {
  BlockDescriptor d;
  d.mcb = Get16(bytes + 0);
  d.size = Get16(bytes + 2);
  d.dataOffset = Get16(bytes + 4);
  d.paragraphs = Get16(bytes + 6);
  d.following = Get16(bytes + 8);
  return d;
}

uint16_t Peek16(uint16_t segment, uint16_t offset) {
  return Get16(platform::memory::At(segment, offset));
}

void Poke16(uint16_t segment, uint16_t offset, uint16_t value) {
  Put16(platform::memory::At(segment, offset), value);
}

uint8_t McbType(uint16_t mcb) {
  return *platform::memory::At(mcb, 0);
}

uint16_t McbOwner(uint16_t mcb) {
  return Peek16(mcb, 1);
}

uint16_t McbSize(uint16_t mcb) {
  return Peek16(mcb, 3);
}

void SetMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  *platform::memory::At(mcb, 0) = type;
  Poke16(mcb, 1, owner);
  Poke16(mcb, 3, size);
}

bool RecreateBlock(uint16_t scanStart, uint16_t wanted, uint16_t size) {
  // 1. Find the block at or around the wanted address.
  uint16_t mcb = scanStart;
  for (;;) {
    const uint8_t type = McbType(mcb);
    if ((type != kMcbMiddle && type != kMcbLast) || mcb > wanted) return false;
    if (mcb == wanted) break;
    const uint16_t next = NextMcb(mcb);
    if (wanted < next) {
      if (McbOwner(mcb) != 0) return false;
      // Cut: the new free header takes the type and the rest of the size.
      const uint16_t before = static_cast<uint16_t>(wanted - mcb - 1);
      const uint16_t rest = static_cast<uint16_t>(McbSize(mcb) - before - 1);
      SetMcb(wanted, type, 0, rest);
      SetMcb(mcb, kMcbMiddle, 0, before);
      break;
    }
    if (type == kMcbLast) return false;
    mcb = next;
  }
  // 2. Grow it by merging the free blocks behind it.
  if (McbOwner(wanted) != 0) return false;
  while (McbSize(wanted) < size) {
    if (McbType(wanted) == kMcbLast) return false;
    const uint16_t next = NextMcb(wanted);
    if (McbOwner(next) != 0) return false;
    SetMcb(wanted, McbType(next), 0, static_cast<uint16_t>(McbSize(wanted) + McbSize(next) + 1));
  }
  // 3. Split off the excess as a free block behind it.
  if (McbSize(wanted) > size) {
    const uint16_t excess = static_cast<uint16_t>(McbSize(wanted) - size - 1);
    const uint16_t behind = static_cast<uint16_t>(wanted + size + 1);
    SetMcb(behind, McbType(wanted), 0, excess);
    SetMcb(wanted, kMcbMiddle, 0, size);
  }
  return true;
}

}  // namespace launcher::resident
