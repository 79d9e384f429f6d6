// The local console's text as the sysop sees it: rows read back from the cells of
// video memory at B800h.
#pragma once

#include <string>

#include "platform/console/console.h"
#include "platform/memory/memory.h"

namespace testsupport {

// Row 1-25 of the screen at B800h:0000h, trailing blanks removed.
inline std::string ScreenRow(int row) {
  std::string text;
  for (int column = 0; column < platform::console::kColumns; ++column) {
    const auto offset =
        static_cast<uint16_t>(((row - 1) * platform::console::kColumns + column) * 2);
    text.push_back(static_cast<char>(*platform::memory::At(0xB800, offset)));
  }
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace testsupport
