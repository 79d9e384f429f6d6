// Terminal input sequences (ECMA-48 CSI and SS3 forms as xterm, VT220, rxvt, tmux and
// the linux console send them) mapped to PC BIOS scan codes.
#include "platform/console/key_decoder.h"

#include <array>

#include "platform/base/control_chars.h"
#include "platform/base/cp437.h"

namespace platform::console {
namespace {

using control::kBackspace;
using control::kDel;
using control::kEsc;
constexpr uint8_t kCtrlC = 0x03;
constexpr size_t kMaxSequence = 32;  // a longer "sequence" is garbage and is dropped

constexpr std::array<uint8_t, 26> kAltLetter = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
};
static_assert(kAltLetter['D' - 'A'] == scan::kAltD);

// One extended key with its scan codes plain and with Shift, Ctrl, Alt (0: same as plain).
struct KeyScans {
  uint8_t plain, shift, ctrl, alt;
};

// F1-F12 in order.
constexpr std::array<KeyScans, 12> kFunctionKeys = {{
    {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C},
}};
static_assert(kFunctionKeys[0].plain == scan::kF1 && kFunctionKeys[9].plain == scan::kF10);

constexpr KeyScans kUpKey = {scan::kUp, 0, 0x8D, 0x98};
constexpr KeyScans kDownKey = {scan::kDown, 0, 0x91, 0xA0};
constexpr KeyScans kRightKey = {scan::kRight, 0, 0x74, 0x9D};
constexpr KeyScans kLeftKey = {scan::kLeft, 0, 0x73, 0x9B};
constexpr KeyScans kHomeKey = {scan::kHome, 0, 0x77, 0x97};
constexpr KeyScans kEndKey = {scan::kEnd, 0, 0x75, 0x9F};
constexpr KeyScans kInsertKey = {scan::kInsert, 0, 0x92, 0xA2};
constexpr KeyScans kDeleteKey = {scan::kDelete, 0, 0x93, 0xA3};
constexpr KeyScans kPageUpKey = {scan::kPageUp, 0, 0x84, 0x99};
constexpr KeyScans kPageDownKey = {scan::kPageDown, 0, 0x76, 0xA1};

// "CSI n ~" keys (VT220 / xterm / rxvt numbering), indexed by n.
constexpr std::array<const KeyScans*, 25> kTildeKeys = {
    nullptr,           &kHomeKey,         &kInsertKey,       &kDeleteKey,        &kEndKey,
    &kPageUpKey,       &kPageDownKey,     &kHomeKey,         &kEndKey,           nullptr,
    nullptr,           &kFunctionKeys[0], &kFunctionKeys[1], &kFunctionKeys[2],  &kFunctionKeys[3],
    &kFunctionKeys[4], nullptr,           &kFunctionKeys[5], &kFunctionKeys[6],  &kFunctionKeys[7],
    &kFunctionKeys[8], &kFunctionKeys[9], nullptr,           &kFunctionKeys[10], &kFunctionKeys[11],
};

// Final letters of "CSI 1;m X" and "SS3 X" keys.
const KeyScans* LetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return &kUpKey;
    case 'B':
      return &kDownKey;
    case 'C':
      return &kRightKey;
    case 'D':
      return &kLeftKey;
    case 'H':
      return &kHomeKey;
    case 'F':
      return &kEndKey;
    case 'P':
      return &kFunctionKeys[0];
    case 'Q':
      return &kFunctionKeys[1];
    case 'R':
      return &kFunctionKeys[2];
    case 'S':
      return &kFunctionKeys[3];
    default:
      return nullptr;
  }
}

// xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
uint8_t WithModifier(const KeyScans& key, int modifier) {
  const int bits = modifier > 1 ? modifier - 1 : 0;
  uint8_t chosen = 0;
  if (bits & 4)
    chosen = key.ctrl;
  else if (bits & 2)
    chosen = key.alt;
  else if (bits & 1)
    chosen = key.shift;
  return chosen ? chosen : key.plain;
}

// The numeric parameters of a CSI sequence ("11", "1;5"); missing ones are 0.
std::array<int, 2> Parameters(const std::string& params) {
  std::array<int, 2> values = {0, 0};
  size_t index = 0;
  for (char c : params) {
    if (c == ';') {
      if (++index >= values.size()) break;
    } else if (c >= '0' && c <= '9') {
      values[index] = values[index] * 10 + (c - '0');
      if (values[index] > 999) values[index] = 999;
    } else {
      return {-1, -1};  // private or intermediate bytes: not a key we know
    }
  }
  return values;
}

DecodedKey Extended(uint8_t scanCode) {
  return {KeyKind::kExtended, scanCode};
}
DecodedKey Character(uint8_t code) {
  return {KeyKind::kCharacter, code};
}

}  // namespace

uint8_t AltScanCode(char key) {
  if (key >= 'a' && key <= 'z') return kAltLetter[key - 'a'];
  if (key >= 'A' && key <= 'Z') return kAltLetter[key - 'A'];
  if (key >= '1' && key <= '9') return static_cast<uint8_t>(0x78 + (key - '1'));
  if (key == '0') return 0x81;
  if (key == '-') return 0x82;
  if (key == '=') return 0x83;
  return 0;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  params_.clear();
  utf8_.Reset();
}

void KeyDecoder::Ground(uint8_t byte, std::vector<DecodedKey>& keys) {
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == kCtrlC) {
    keys.push_back({KeyKind::kBreak, kCtrlC});
  } else if (byte == kDel) {
    keys.push_back(Character(kBackspace));  // the terminal's Backspace key sends DEL
  } else if (byte < 0x80) {
    keys.push_back(Character(byte));
  } else if (utf8_.Start(byte)) {
    state_ = State::kUtf8;
  }
  // A stray continuation byte or an invalid lead byte is no key.
}

void KeyDecoder::FinishCsi(uint8_t final, std::vector<DecodedKey>& keys) {
  const auto values = Parameters(params_);
  const KeyScans* key = nullptr;
  int modifier = values[1];
  if (values[0] < 0) {
    key = nullptr;
  } else if (final == '~') {
    if (values[0] < static_cast<int>(kTildeKeys.size())) key = kTildeKeys[values[0]];
  } else if (final == 'Z') {
    keys.push_back(Extended(scan::kShiftTab));
    return;
  } else {
    key = LetterKey(final);
    if (state_ == State::kSs3) modifier = values[0];  // old xterm: ESC O 5 P
  }
  if (key) keys.push_back(Extended(WithModifier(*key, modifier)));
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<DecodedKey>& keys) {
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kGround:
        Ground(byte, keys);
        break;
      case State::kEscape:
        state_ = State::kGround;
        if (byte == '[') {
          state_ = State::kCsi, params_.clear();
        } else if (byte == 'O') {
          state_ = State::kSs3, params_.clear();
        } else if (byte == kEsc) {
          keys.push_back(Character(kEsc));
          state_ = State::kEscape;
        } else if (const uint8_t alt = AltScanCode(static_cast<char>(byte))) {
          keys.push_back(Extended(alt));
        } else {
          keys.push_back(Character(kEsc));
          Ground(byte, keys);
        }
        break;
      case State::kCsi:
        if (params_.empty() && byte == '[') {
          state_ = State::kLinuxFunction;
          break;
        }
        [[fallthrough]];
      case State::kSs3:
        if (byte >= 0x20 && byte <= 0x3F) {
          params_ += static_cast<char>(byte);
          if (params_.size() > kMaxSequence) state_ = State::kDiscard;
        } else if (byte >= 0x40 && byte <= 0x7E) {
          FinishCsi(byte, keys);
          Reset();
        } else {
          // A control byte cuts the sequence short; it counts on its own.
          Reset();
          Ground(byte, keys);
        }
        break;
      case State::kDiscard:  // the rest of an overlong sequence, up to its final byte
        if (byte >= 0x40 && byte <= 0x7E) {
          Reset();
        } else if (byte < 0x20 || byte > 0x7E) {
          Reset();
          Ground(byte, keys);
        }
        break;
      case State::kLinuxFunction:  // ESC [ [ A..E: F1-F5 on the linux console and screen
        Reset();
        if (byte >= 'A' && byte <= 'E')
          keys.push_back(Extended(kFunctionKeys[byte - 'A'].plain));
        else if (byte < 0x20)
          Ground(byte, keys);
        break;
      case State::kUtf8: {
        char32_t code = 0;
        const utf8::Decoder::Step step = utf8_.Continue(byte, code);
        if (step == utf8::Decoder::Step::kMore) break;
        Reset();
        if (step == utf8::Decoder::Step::kCut) {
          Ground(byte, keys);
        } else if (step == utf8::Decoder::Step::kDone) {
          const auto mapped = cp437::FromUnicode(code);
          if (mapped && *mapped >= 0x80) keys.push_back(Character(*mapped));
        }
        break;
      }
    }
  }
}

void KeyDecoder::Flush(std::vector<DecodedKey>& keys) {
  if (state_ == State::kEscape) {
    keys.push_back(Character(kEsc));
  } else if (state_ == State::kSs3 && params_.empty()) {
    keys.push_back(Extended(AltScanCode('O')));
  } else if (state_ == State::kCsi && params_.empty()) {
    keys.push_back(Character(kEsc));
    keys.push_back(Character('['));
  }
  Reset();
}

}  // namespace platform::console
