// Test seam: an image laid out otherwise, its code at another distance from the PSP
// (program_code.h). Built into the test programs only.
#pragma once

#include <cstdint>

namespace platform::memory::seams {

// kCodeParagraphs puts the loader's layout back.
void SetCodeParagraphs(uint16_t paragraphs);

}  // namespace platform::memory::seams
