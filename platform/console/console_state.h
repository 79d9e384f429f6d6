// The local console's state, shared by the console and its test seams (console_seam.cpp,
// built only into the test programs). Nothing outside platform/console includes it.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/key_decoder.h"

namespace platform::console::detail {

inline constexpr uint8_t kDefaultAttribute = 0x07;

struct ConsoleState {
  uint16_t segment = 0xB800;
  uint16_t offset = 0;
  int column = 0;  // 0-based
  int row = 0;
  uint8_t attribute = kDefaultAttribute;
  std::deque<uint8_t> keys;
  KeyDecoder decoder;
  BreakHandler breakHandler = nullptr;
  bool inBreak = false;
  uint64_t lastShownMs = 0;
  uint32_t writesUnchecked = 0;  // writes since the clock was last read
};

ConsoleState& State();
// Decodes what the sysop's terminal sent into keys; with moreMayCome the rest of a
// sequence cut short is waited for briefly.
void Decode(std::string_view bytes, bool moreMayCome);

}  // namespace platform::console::detail
