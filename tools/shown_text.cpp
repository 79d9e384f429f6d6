// Control bytes in caret notation.
#include "tools/shown_text.h"

namespace tools {

std::string ShownText(std::string_view text) {
  constexpr unsigned char kDel = 0x7F;
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 80h up would be negative and pass for control bytes without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == kDel) {
      shown += '^';
      // Adding 40h gives the caret letter: 1Bh becomes 5Bh, shown as "^[".
      shown += static_cast<char>(byte == kDel ? '?' : byte + '@');
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace tools
