// Where the running program's code lies in the memory model. The loader lays the image
// out with the part that stays resident while a child runs first, the PSP included, and
// the code behind it.
#pragma once

#include <cstdint>

namespace platform::memory {

// The code's distance from the PSP, in paragraphs, as the loader lays it out.
constexpr uint16_t kCodeParagraphs = 0x60;

// The running program's code segment.
uint16_t CodeSegment();

}  // namespace platform::memory
