// Arranging DOS's free memory through the memory model itself, for code that asks how
// much room it has (the window copy's buffer, the display's scroll).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/largest_free_block.h"

namespace testsupport {

// Takes conventional memory until its largest free block is paragraphs long (16 bytes
// each): a block cut from a larger one leaves the rest behind its own control block.
inline void LeaveLargestFreeBlock(uint16_t paragraphs) {
  uint16_t segment = 0;
  uint16_t largest = 0;
  while (platform::memory::AllocateMemory(0xFFFF, segment, largest) ==
             platform::kDosInsufficientMemory &&
         largest > paragraphs) {
    const uint16_t take = largest > paragraphs + 1 ? largest - paragraphs - 1 : largest;
    ASSERT_EQ(platform::memory::AllocateMemory(take, segment, largest), platform::kDosOk);
  }
  ASSERT_EQ(platform::memory::LargestFreeBlock(), paragraphs);
}

}  // namespace testsupport
