// The local console's text as the sysop sees it: rows read back from the cells of
// video memory at B800h, as text or as runs of cells of one attribute.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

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

// Cells of one attribute side by side.
struct CellRun {
  uint8_t attribute = 0;
  std::string text;
  bool operator==(const CellRun&) const = default;
};

inline void PrintTo(const CellRun& run, std::ostream* os) {
  char attribute[8];
  std::snprintf(attribute, sizeof attribute, "%02X", run.attribute);
  *os << "{" << attribute << " \"" << run.text << "\"}";
}

// Row 1-25 as runs from column 1; the blanks at its end that a clear leaves (light grey
// on black) are dropped.
inline std::vector<CellRun> ScreenRuns(int row) {
  std::vector<CellRun> runs;
  for (int column = 0; column < platform::console::kColumns; ++column) {
    const auto offset =
        static_cast<uint16_t>(((row - 1) * platform::console::kColumns + column) * 2);
    const char c = static_cast<char>(*platform::memory::At(0xB800, offset));
    const uint8_t attribute = *platform::memory::At(0xB800, static_cast<uint16_t>(offset + 1));
    if (runs.empty() || runs.back().attribute != attribute) runs.push_back({attribute, ""});
    runs.back().text.push_back(c);
  }
  if (!runs.empty() && runs.back().attribute == 0x07) {
    std::string& tail = runs.back().text;
    tail.erase(tail.find_last_not_of(' ') + 1);
    if (tail.empty()) runs.pop_back();
  }
  return runs;
}

}  // namespace testsupport
