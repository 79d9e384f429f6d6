// The real-mode address space: 1 MB of bytes addressed as segment:offset. Video text
// memory lies at B800h (colour) or B000h (monochrome); a DESQview shadow buffer is
// elsewhere in this space.
#pragma once

#include <cstdint>

namespace platform::memory {

// 1 MB plus the 64 KB - 16 that FFFFh:FFFFh reaches (no wrap-around at the A20 line).
constexpr uint32_t kSize = 0x10FFF0;

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

namespace detail {
// Zero-filled and in the program's own image: its pages are the host's zero pages until
// written, so a program that touches only the screen pays for the screen, and a look-up
// costs no call (the console reaches it cell by cell).
extern uint8_t gSpace[kSize];
}  // namespace detail

// The byte at a linear address (address < kSize).
inline uint8_t* At(uint32_t linear) {
  return detail::gSpace + (linear < kSize ? linear : 0);
}
inline uint8_t* At(uint16_t segment, uint16_t offset) {
  return At(Linear(segment, offset));
}

}  // namespace platform::memory
