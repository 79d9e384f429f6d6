// UTF-8 to code points, one byte at a time, for everything that reads what a terminal
// sends (the caller's line, the local keyboard). Only the forms RFC 3629 allows give a
// code point: an overlong form, a surrogate or one past U+10FFFF is no character, so no
// byte can pass a check in a disguise. ASCII bytes are the caller's own business.
#pragma once

#include <cstdint>

namespace platform::utf8 {

class Decoder {
 public:
  enum class Step : uint8_t {
    kMore,     // the sequence goes on
    kDone,     // code holds the character the sequence carried
    kInvalid,  // the sequence is complete and is no character
    kCut,      // the byte is no continuation byte: the sequence is dropped and the byte
               // is to be taken afresh
  };

  bool Pending() const { return need_ > 0; }
  // Starts a sequence at a lead byte; false for anything else (ASCII, a stray
  // continuation byte, a byte that leads no UTF-8 form).
  bool Start(uint8_t lead);
  // The next byte of the started sequence.
  Step Continue(uint8_t byte, char32_t& code);
  void Reset() { *this = Decoder{}; }

 private:
  char32_t code_ = 0;
  uint8_t need_ = 0;     // continuation bytes still to come
  char32_t lowest_ = 0;  // the least code point the sequence may carry (no overlong forms)
};

}  // namespace platform::utf8
