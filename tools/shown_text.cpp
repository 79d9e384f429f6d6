// Control bytes in caret notation, high bytes for the terminal or the file they land in.
#include "tools/shown_text.h"

#include "platform/base/control_chars.h"
#include "platform/base/cp437.h"

namespace tools {

ShownOn WhereShown(platform::StandardStream stream) {
  return platform::ShowsUtf8(stream) ? ShownOn::kUtf8Terminal : ShownOn::kOther;
}

// Each byte takes the first branch that fits, and the result may outgrow the reserved size, which
// is only a starting guess.
std::string ShownText(std::string_view text, ShownOn where) {
  using platform::control::kDel;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, 9Bh would be negative and pass the test for control bytes below 20h.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == kDel) {
      shown += '^';
      // Adding '@' (40h) turns 1Bh into '[', giving "^["; 7Fh would become BFh, hence its own '?'.
      shown += static_cast<char>(byte == kDel ? '?' : byte + '@');
    } else if (byte >= 0x80 && where == ShownOn::kUtf8Terminal) {
      platform::cp437::AppendUtf8(shown, platform::cp437::ToUnicode(byte));
    } else if (byte >= 0x80 && byte < 0xA0) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace tools
