// How the local screen's 25 rows are shared: the status bar keeps the last two, and
// output stays on the rows above it.
#pragma once

#include <cstdint>

namespace kit {

inline constexpr uint8_t kFirstBarRow = 24;
inline constexpr uint8_t kLastBarRow = 25;
inline constexpr uint8_t kLastOutputRow = kFirstBarRow - 1;

}  // namespace kit
