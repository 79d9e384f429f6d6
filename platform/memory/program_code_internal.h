// Platform-private: the code's distance from the PSP in force.
#pragma once

#include <cstdint>

namespace platform::memory::detail {

uint16_t& CodeParagraphs();

}  // namespace platform::memory::detail
