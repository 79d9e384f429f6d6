// The real-mode address space as one zero-filled array.
#include "platform/memory.h"

#include <vector>

namespace platform::memory {

uint8_t* At(uint32_t linear) {
  static std::vector<uint8_t> bytes(kSize);
  return bytes.data() + (linear < kSize ? linear : 0);
}

}  // namespace platform::memory
