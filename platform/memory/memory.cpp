// The real-mode address space as one zero-filled block. Its pages are the host's zero
// pages until written, so a program that touches only the screen pays for the screen.
#include "platform/memory/memory.h"

#include <cstdlib>

namespace platform::memory {

uint8_t* At(uint32_t linear) {
  static uint8_t* const bytes = static_cast<uint8_t*>(std::calloc(kSize, 1));
  return bytes + (linear < kSize ? linear : 0);
}

}  // namespace platform::memory
