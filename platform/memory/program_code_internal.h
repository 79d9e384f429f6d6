// Platform-private: the code's distance from the PSP in force.
#pragma once

#include <cstdint>

namespace platform::dos::detail {

uint16_t& CodeParagraphs();

}  // namespace platform::dos::detail
