// Byte scans over text whose stopping bytes are all control characters (below 32), so eight bytes
// at a time are passed over while none is one; a word that holds one is looked at a byte at a time.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

using ByteTable = std::array<bool, 256>;

// Whether the table passes every byte from 32 up, as CountPassing needs.
constexpr bool PassesEveryPrintable(const ByteTable& table) {
  for (std::size_t c = 32; c < table.size(); ++c) {
    if (!table[c]) return false;
  }
  return true;
}

// How many of the count bytes from text on the table passes, one after another.
inline std::size_t CountPassing(const ByteTable& table, const char* text, std::size_t count) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  constexpr uint64_t kControlLimit = 32;
  std::size_t at = 0;
  for (;;) {
    for (; at + sizeof(uint64_t) <= count; at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, text + at, sizeof word);
      // Set where a byte is below 32 (a byte from 128 up never is).
      if (((word - kOnes * kControlLimit) & ~word & kHighBits) != 0) break;
    }
    // The word with a control byte (or what is left), a byte at a time.
    const std::size_t wordEnd = std::min(count, at + sizeof(uint64_t));
    for (; at < wordEnd; ++at) {
      if (!table[static_cast<uint8_t>(text[at])]) return at;
    }
    if (at == count) return at;
  }
}

// How many of the count bytes from text are from 32 up, one after another. In a word's
// mask the lowest set byte is always a byte below 32 (a borrow only runs upwards), so the
// first one is found without a byte at a time.
inline std::size_t CountPrintable(const char* text, std::size_t count) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  constexpr uint64_t kControlLimit = 32;
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + sizeof(uint64_t) <= count; at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, text + at, sizeof word);
      const uint64_t below = (word - kOnes * kControlLimit) & ~word & kHighBits;
      if (below != 0) return at + static_cast<std::size_t>(std::countr_zero(below)) / 8;
    }
  }
  while (at < count && static_cast<uint8_t>(text[at]) >= kControlLimit) ++at;
  return at;
}

}  // namespace platform
