// Feeds a byte stream to the local screen as the output pipeline does: text to the
// console, each ESC sequence (up to its terminator) to the local ANSI interpreter.
#pragma once

#include <string>
#include <string_view>

#include "kit/local_ansi.h"
#include "platform/base/ansi.h"
#include "platform/console/console.h"

namespace localansitest {

constexpr std::string_view kTerminators = platform::ansi::kFinalBytes;

inline void FeedLocal(std::string_view bytes) {
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '\x1b') {
      text.push_back(bytes[i++]);
      continue;
    }
    platform::console::Write(text);
    text.clear();
    std::size_t end = i + 1;
    while (end < bytes.size() && kTerminators.find(bytes[end]) == std::string_view::npos) ++end;
    if (end == bytes.size()) return;  // an unfinished sequence waits for more
    kit::LocalAnsi(bytes.substr(i + 1, end - i));
    i = end + 1;
  }
  platform::console::Write(text);
}

}  // namespace localansitest
