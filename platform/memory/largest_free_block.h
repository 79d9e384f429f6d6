// What DOS tells a program that asks for more conventional memory than there is: the
// largest block it could still have (48h with FFFFh paragraphs).
#pragma once

#include <cstdint>

namespace platform::memory {

// The largest free block of conventional memory, in paragraphs; 0 when the chain of
// memory control blocks is broken.
uint16_t LargestFreeBlock();

}  // namespace platform::memory
