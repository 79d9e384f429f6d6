// Code page 437 to UTF-8 for the caller's terminal and back (RFC 3629 for the forms that
// are valid).
#include "platform/line/utf8_coding.h"

#include "platform/base/control_chars.h"
#include "platform/base/cp437.h"

namespace platform::utf8_coding {
namespace {

using control::kFormFeed;
constexpr std::string_view kClear = "\x1b[H\x1b[2J";

}  // namespace

std::size_t Encode(uint8_t byte, char (&out)[kMaxEncoded]) {
  if (byte == kFormFeed) {
    kClear.copy(out, kClear.size());
    return kClear.size();
  }
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  std::string coded;
  cp437::AppendUtf8(coded, cp437::ToUnicode(byte));
  coded.copy(out, coded.size());
  return coded.size();
}

void Decoder::Decode(std::string_view in, std::string& out) {
  for (char c : in) {
    const auto byte = static_cast<uint8_t>(c);
    if (utf8_.Pending()) {
      char32_t code = 0;
      const utf8::Decoder::Step step = utf8_.Continue(byte, code);
      if (step == utf8::Decoder::Step::kDone) {
        // A character without a form is dropped: a "?" in its place would be a key the
        // caller never pressed (the menu's help).
        if (const auto mapped = cp437::FromUnicode(code)) out.push_back(static_cast<char>(*mapped));
      }
      // A sequence cut short is dropped; the byte starts afresh.
      if (step != utf8::Decoder::Step::kCut) continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      // A stray continuation byte, or no UTF-8 lead at all, is dropped.
      utf8_.Start(byte);
    }
  }
}

}  // namespace platform::utf8_coding
