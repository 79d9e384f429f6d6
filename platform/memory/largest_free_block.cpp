// The largest free block, asked as DOS programs ask it: no block is FFFFh paragraphs
// long below A000h, so the request fails and tells the largest there is.
#include "platform/memory/largest_free_block.h"

#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"

namespace platform::memory {

uint16_t LargestFreeBlock() {
  uint16_t segment = 0;
  uint16_t largest = 0;
  if (AllocateMemory(0xFFFF, segment, largest) != kDosInsufficientMemory) return 0;
  return largest;
}

}  // namespace platform::memory
