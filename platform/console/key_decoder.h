// The sysop's terminal keyboard as the PC keyboard: the bytes a terminal sends (UTF-8
// text, xterm/VT and linux-console escape sequences, ESC + letter for Alt) become DOS
// key codes. An extended key comes out as one DecodedKey of kind kExtended holding its
// scan code (ReadKey gives 0 and then that code). Ctrl-C is Ctrl-Break. The decoder
// keeps a partly received sequence across Feed calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/utf8_decoder.h"

namespace platform::console {

enum class KeyKind : uint8_t { kCharacter, kExtended, kBreak };

struct DecodedKey {
  KeyKind kind = KeyKind::kCharacter;
  uint8_t code = 0;
  bool operator==(const DecodedKey&) const = default;
};

// DOS scan codes of the extended keys the decoder produces.
namespace scan {
constexpr uint8_t kF1 = 0x3B;  // F1-F10 are 3Bh-44h
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPageUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52;
constexpr uint8_t kDelete = 0x53;
constexpr uint8_t kShiftTab = 0x0F;
constexpr uint8_t kAltD = 0x20;
}  // namespace scan

// The Alt scan code of a letter (either case) or digit; 0 when the key has none.
uint8_t AltScanCode(char key);

class KeyDecoder {
 public:
  // Decodes bytes, appending complete keys to keys.
  void Feed(std::string_view bytes, std::vector<DecodedKey>& keys);
  // No more bytes came: a pending ESC is the Esc key (ESC O is Alt-O), any other partial
  // sequence is dropped.
  void Flush(std::vector<DecodedKey>& keys);
  // True while a sequence is partly received (the caller waits briefly, then Flushes).
  bool Pending() const { return state_ != State::kGround; }
  void Reset();

 private:
  enum class State : uint8_t { kGround, kEscape, kSs3, kCsi, kLinuxFunction, kUtf8, kDiscard };

  void Ground(uint8_t byte, std::vector<DecodedKey>& keys);
  void FinishCsi(uint8_t final, std::vector<DecodedKey>& keys);

  State state_ = State::kGround;
  std::string params_;  // parameter and intermediate bytes of a CSI or SS3 sequence
  utf8::Decoder utf8_;
};

}  // namespace platform::console
