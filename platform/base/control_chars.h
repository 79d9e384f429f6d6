// The ASCII control characters the door, its terminal and its text files share, by name.
#pragma once

#include <cstdint>

namespace platform::control {

inline constexpr uint8_t kBel = 0x07;
inline constexpr uint8_t kBackspace = 0x08;
inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kFormFeed = 0x0C;
inline constexpr uint8_t kCr = 0x0D;
inline constexpr uint8_t kCtrlZ = 0x1A;  // end of a DOS text file
inline constexpr uint8_t kEsc = 0x1B;
inline constexpr uint8_t kDel = 0x7F;

}  // namespace platform::control
