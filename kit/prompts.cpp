// Prompts and line input: InputLine edits one line of limited length with echo (or a
// mask), AskYesNo and PressKeyPrompt wait for their answer and then erase themselves.
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "platform/base/control_chars.h"

namespace kit {

namespace {

using platform::control::kBackspace;
using platform::control::kBel;
using platform::control::kCr;
using platform::control::kDel;
constexpr uint8_t kCtrlP = 16;
constexpr std::size_t kMaxText = 255;

enum class KeyClass { kNone, kIgnored, kErase, kEnd, kCharacter };

KeyClass Classify(uint8_t key) {
  if (key == 0) return KeyClass::kNone;
  if (key == kBackspace || key == kCtrlP || key == kDel) return KeyClass::kErase;
  if (key == kCr) return KeyClass::kEnd;
  if (key <= 6 || key == 9 || key == 14 || key == 15 || (key >= 17 && key <= 28) || key >= 128) {
    return KeyClass::kIgnored;
  }
  return KeyClass::kCharacter;  // BEL, LF, 11, FF, 29-31 and 32-126
}

// Digits-only mode keeps the editing keys and the digits; the rest counts as no key.
uint8_t DigitsOnly(uint8_t key) {
  const bool editing = key == kBackspace || key == kCr || key == kCtrlP || key == kDel;
  const bool digit = key >= '0' && key <= '9';
  return editing || digit ? key : 0;
}

uint8_t UpperAscii(uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

void Echo(std::string_view text) {
  DisplayNoCrLf(Output().CurrentBackground, Output().CurrentForeground, Output().CurrentBlink,
                text);
}

// A full line rings the bell where the typist is: the local console beeps on BEL.
void RingBell() {
  if (Session().LocalMode) {
    Echo("\a");
  } else {
    SendChar(kBel);
  }
}

void EraseBack(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) BackspaceWith(' ');
}

}  // namespace

std::string InputLine(std::string_view mask, uint16_t mode, uint16_t maxLen) {
  LineInput().InputBuffer.clear();
  // The buffer is a text of at most 255 characters; a larger limit cannot be met.
  const std::size_t limit = maxLen < kMaxText ? maxLen : kMaxText;
  bool done = false;
  while (!done) {
    uint8_t key = GetKey();
    if (mode == 2) key = DigitsOnly(key);

    switch (Classify(key)) {
      case KeyClass::kNone:
      case KeyClass::kIgnored:
        break;
      case KeyClass::kErase:
        if (!LineInput().InputBuffer.empty()) {
          LineInput().InputBuffer.pop_back();
          BackspaceWith(' ');
        }
        break;
      case KeyClass::kEnd:
        LineInput().InputBuffer.push_back(static_cast<char>(kCr));
        done = true;
        break;
      case KeyClass::kCharacter: {
        if (mode == 1) key = UpperAscii(key);
        if (LineInput().InputBuffer.size() >= limit) {
          RingBell();
          break;
        }
        const char typed = static_cast<char>(key);
        LineInput().InputBuffer.push_back(typed);
        Echo(mask.empty() ? std::string_view(&typed, 1) : mask.substr(0, 1));
        break;
      }
    }
  }

  std::string result =
      LineInput().InputBuffer.substr(0, LineInput().InputBuffer.find(static_cast<char>(kCr)));
  NewLine();
  if (Session().StatusBarOn) DrawStatusBar();
  return result;
}

char AskYesNo(std::string_view prompt, uint8_t colour) {
  DisplayNoCrLf(0, colour, 0, prompt);
  uint8_t key = 0;
  do {
    key = UpperAscii(GetKey());
  } while (key != 'Y' && key != 'N');
  const char answer = static_cast<char>(key);
  DisplayNoCrLf(0, colour, 0, std::string_view(&answer, 1));
  EraseBack(prompt.size() + 1);  // the answer and the prompt
  return answer;
}

void PressKeyPrompt(std::string_view prompt, uint8_t colour) {
  DisplayNoCrLf(0, colour, 0, prompt);
  GetKey();
  EraseBack(prompt.size());
}

}  // namespace kit
