// The real-mode address space as one zero-filled block.
#include "platform/memory/memory.h"

namespace platform::memory::detail {

alignas(4096) uint8_t gSpace[kSize];

}  // namespace platform::memory::detail
