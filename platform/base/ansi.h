// The ANSI (ECMA-48) facts the door's output, its display files and the local terminal
// share: which bytes end a sequence, and how PC colours map onto ANSI colour numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/base/control_chars.h"

namespace platform::ansi {

// The final bytes of the sequences the door sends and reads: cursor moves (A-D),
// positions (f, H), erasing (J, K), rendition (m), cursor save and restore (s, u).
inline constexpr std::string_view kFinalBytes = "ABCDfHJKmus";

// A byte table of the final bytes, with or without ESC: the walks ask it for every byte
// of every sequence.
constexpr std::array<bool, 256> EndTable(bool escEnds) {
  std::array<bool, 256> table{};
  for (char c : kFinalBytes) table[static_cast<uint8_t>(c)] = true;
  table[control::kEsc] = escEnds;
  return table;
}

// The output pipeline's local side: an ESC inside a sequence ends it too, as a new ESC
// starts the sequence over.
inline constexpr std::array<bool, 256> kOutputSequenceEnds = EndTable(true);
// A display file's sequences: only a final byte ends one; an ESC inside belongs to the
// sequence, which goes to the caller as the file holds it.
inline constexpr std::array<bool, 256> kDisplaySequenceEnds = EndTable(false);

// PC colour order (blue = 1, red = 4) against ANSI order (red = 1, blue = 4); the swap
// is its own inverse, so one table maps both ways.
inline constexpr std::array<uint8_t, 8> kColourSwap = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI colour number (0-7) of a PC colour; the bright and blink bits are ignored.
constexpr uint8_t AnsiOfPc(uint8_t pc) {
  return kColourSwap[pc & 7];
}

// The PC colour (0-7) of an ANSI colour number.
constexpr uint8_t PcOfAnsi(uint8_t ansi) {
  return kColourSwap[ansi & 7];
}

static_assert([] {
  for (uint8_t c = 0; c < 8; ++c)
    if (PcOfAnsi(AnsiOfPc(c)) != c) return false;
  return true;
}());

}  // namespace platform::ansi
