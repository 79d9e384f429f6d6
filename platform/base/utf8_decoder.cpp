#include "platform/base/utf8_decoder.h"

namespace platform::utf8 {
namespace {

constexpr char32_t kHighestCode = 0x10FFFF;

bool IsSurrogate(char32_t code) {
  return code >= 0xD800 && code <= 0xDFFF;
}

}  // namespace

bool Decoder::Start(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) {
    code_ = lead & 0x1F;
    need_ = 1;
    lowest_ = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    code_ = lead & 0x0F;
    need_ = 2;
    lowest_ = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    code_ = lead & 0x07;
    need_ = 3;
    lowest_ = 0x10000;
  } else {
    return false;
  }
  return true;
}

Decoder::Step Decoder::Continue(uint8_t byte, char32_t& code) {
  if ((byte & 0xC0) != 0x80) {
    need_ = 0;
    return Step::kCut;
  }
  code_ = (code_ << 6) | (byte & 0x3F);
  if (--need_ > 0) return Step::kMore;
  if (code_ < lowest_ || code_ > kHighestCode || IsSurrogate(code_)) return Step::kInvalid;
  code = code_;
  return Step::kDone;
}

}  // namespace platform::utf8
