// The drop files' numbers: Pascal's Val for 16-bit integers and for words.
#include <cstdint>
#include <string_view>

#include "kit/dropfile.h"
#include "kit/dropfile_internal.h"

namespace kit {
namespace {

// Converts text to 16-bit numbers and reports errors by position. ValWord and ValInt share Val16
// and differ only in the decimal limits they pass and in how they read the returned bits. Callers
// must test errorPos, since a result of 0 may be a real zero or a failure.
bool IsBlank(char c) {
  return c == ' ';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The common conversion: decimal within [-negativeLimit, positiveLimit], or a $hex
// 16-bit pattern; the result is the 16-bit pattern, 0 on error.
uint16_t Val16(std::string_view text, uint32_t positiveLimit, uint32_t negativeLimit,
               int& errorPos) {
  errorPos = 0;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const auto fail = [&errorPos](std::size_t index) {
    // Positions count from 1, leaving 0 for success: "12x" stops at index 2 and reports 3.
    errorPos = static_cast<int>(index) + 1;
    return uint16_t{0};
  };
  uint32_t magnitude = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    const std::size_t first = i;
    for (; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return fail(i);
      magnitude = magnitude * 16 + static_cast<uint32_t>(digit);
      // Testing after each digit keeps magnitude small enough that the next multiplication cannot
      // overflow 32 bits.
      if (magnitude > 0xFFFF) return fail(i);
    }
    if (i == first) return fail(i);
    // Two's complement: -$1 becomes 0xFFFF, and the mask brings 0x10000 back to 0 for -$0.
    const uint32_t pattern = negative ? (0x10000 - magnitude) & 0xFFFF : magnitude;
    return static_cast<uint16_t>(pattern);
  }
  const std::size_t first = i;
  const uint32_t limit = negative ? negativeLimit : positiveLimit;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return fail(i);
    magnitude = magnitude * 10 + static_cast<uint32_t>(text[i] - '0');
    if (magnitude > limit) return fail(i);
  }
  // Catches text without digits: empty text reports 1, a lone "-" reports 2.
  if (i == first) return fail(i);
  const uint32_t pattern = negative ? (0x10000 - magnitude) & 0xFFFF : magnitude;
  return static_cast<uint16_t>(pattern);
}

}  // namespace

namespace dropfile {

uint16_t ValWord(std::string_view text, int& errorPos) {
  // A negative limit of 0 rejects "-1" at position 2 but accepts "-0"; hex ignores these limits.
  return Val16(text, 0xFFFF, 0, errorPos);
}

}  // namespace dropfile

int16_t ValInt(std::string_view text, int& errorPos) {
  // The cast reads the pattern as signed, so $FFFF gives -1.
  return static_cast<int16_t>(Val16(text, 0x7FFF, 0x8000, errorPos));
}

}  // namespace kit
