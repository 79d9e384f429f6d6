// The door's screen for a caller on a UTF-8 terminal (",utf8"): a pure byte transformer
// between the door's code page 437 and the caller's UTF-8, beneath the telnet coding.
// Out: 00h-7Fh as they are but the form feed, which becomes ESC [H ESC [2J (a UTF-8
// terminal does not clear on it); 80h-FFh as the Unicode forms of their glyphs. In: UTF-8
// back to code page 437; a character it has no form for (or a malformed sequence) is
// dropped, so no key is made up. The decoder keeps a sequence split between two reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/utf8_decoder.h"

namespace platform::utf8_coding {

// The most bytes one door byte becomes.
constexpr std::size_t kMaxEncoded = 7;

// Writes what byte is for the caller's terminal into out; gives the count.
std::size_t Encode(uint8_t byte, char (&out)[kMaxEncoded]);

class Decoder {
 public:
  // Caller bytes in; code page 437 bytes appended to out (never more than came in).
  void Decode(std::string_view in, std::string& out);
  void Reset() { utf8_.Reset(); }

 private:
  utf8::Decoder utf8_;
};

}  // namespace platform::utf8_coding
