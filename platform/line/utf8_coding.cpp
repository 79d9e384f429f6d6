// Code page 437 to UTF-8 for the caller's terminal and back (RFC 3629 for the forms that
// are valid).
#include "platform/line/utf8_coding.h"

#include "platform/base/control_chars.h"
#include "platform/base/cp437.h"

namespace platform::utf8_coding {
namespace {

using control::kFormFeed;
constexpr std::string_view kClear = "\x1b[H\x1b[2J";
constexpr char32_t kHighestCode = 0x10FFFF;

bool IsSurrogate(char32_t code) {
  return code >= 0xD800 && code <= 0xDFFF;
}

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

// A character without a form is dropped: a "?" in its place would be a key the caller
// never pressed (the menu's help).
void Decoder::Finish(std::string& out) {
  const bool valid = code_ >= lowest_ && code_ <= kHighestCode && !IsSurrogate(code_);
  const auto byte = valid ? cp437::FromUnicode(code_) : std::nullopt;
  if (byte) out.push_back(static_cast<char>(*byte));
}

void Decoder::Decode(std::string_view in, std::string& out) {
  for (char c : in) {
    const auto byte = static_cast<uint8_t>(c);
    if (need_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--need_ == 0) Finish(out);
        continue;
      }
      // A sequence cut short is dropped; the byte starts afresh.
      need_ = 0;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if ((byte & 0xE0) == 0xC0) {
      code_ = byte & 0x1F;
      need_ = 1;
      lowest_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      code_ = byte & 0x0F;
      need_ = 2;
      lowest_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      code_ = byte & 0x07;
      need_ = 3;
      lowest_ = 0x10000;
    }
    // A stray continuation byte, or no UTF-8 lead at all, is dropped.
  }
}

}  // namespace platform::utf8_coding
