// The local ANSI interpreter: one escape sequence at a time onto the local console.
// Numbers are read two characters at a time (as the sequences the door sends never need
// more), so a three-digit parameter reads as its first two digits.
#include "kit/local_ansi.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/base/ansi.h"
#include "platform/console/console.h"

namespace kit {
namespace {

namespace console = platform::console;

constexpr uint8_t kBright = 8;
constexpr uint8_t kBlinking = 16;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The (up to) two characters after position p.
std::string_view ParameterAt(std::string_view sequence, std::size_t p) {
  return p + 1 < sequence.size() ? sequence.substr(p + 1, 2) : std::string_view{};
}

constexpr std::size_t kKeptBytes = KeptRendition::kBytes;
using Key = decltype(KeptRendition::key);

// Whether the first parameter reads as 0 (as the loop below reads it), which resets all
// four parts of the rendition.
bool StartsFromReset(std::string_view sequence) {
  if (sequence.size() > kKeptBytes) return false;
  if (sequence.size() < 2 || !IsDigit(sequence[1])) return true;
  if (sequence[1] != '0') return false;
  return sequence.size() < 3 || !IsDigit(sequence[2]) || sequence[2] == '0';
}

// A keepable sequence as words, compared without a call per slot.
Key KeyOf(std::string_view sequence) {
  char bytes[kKeptBytes] = {};
  std::memcpy(bytes, sequence.data(), sequence.size());
  Key key;
  std::memcpy(key.data(), bytes, sizeof bytes);
  return key;
}

// The slot that keeps the sequence, else null.
const KeptRendition* Kept(const Key& key, std::size_t size) {
  for (const KeptRendition& slot : AnsiMemo().slots) {
    if (slot.size == size && slot.key == key) return &slot;
  }
  return nullptr;
}

KeptRendition& NextSlot() {
  KeptRenditions& memo = AnsiMemo();
  KeptRendition& slot = memo.slots[memo.next];
  memo.next = (memo.next + 1) % memo.slots.size();
  return slot;
}

void SelectGraphicRendition(std::string_view sequence) {  // SGR, ECMA-48 8.3.117
  LocalAnsiState& kept = AnsiState();
  const bool keepable = StartsFromReset(sequence);
  const Key key = keepable ? KeyOf(sequence) : Key{};
  if (keepable) {
    if (const KeptRendition* slot = Kept(key, sequence.size())) {
      kept.AnsiBold = slot->bold;
      kept.AnsiBlink = slot->blink;
      kept.AnsiForeground = slot->foreground;
      kept.AnsiBackground = slot->background;
      console::SetBackground(slot->background);
      console::SetTextColour(slot->foreground);
      return;
    }
  }
  // The kit's state in a local copy: the stores below then stay in registers.
  LocalAnsiState state = kept;
  // Position 0 (the "[") and every ";" start a parameter: its number is that of the two
  // characters after it.
  const char* const end = sequence.data() + sequence.size();
  for (const char* p = sequence.data(); p < end;) {
    uint8_t v = 0;
    if (p + 1 < end && IsDigit(p[1])) {
      v = static_cast<uint8_t>(p[1] - '0');
      if (p + 2 < end && IsDigit(p[2])) v = static_cast<uint8_t>(v * 10 + (p[2] - '0'));
    }
    if (v >= 30 && v <= 37) {
      state.AnsiForeground =
          platform::ansi::PcOfAnsi(static_cast<uint8_t>(v - 30)) + (state.AnsiBold ? kBright : 0);
    } else if (v >= 40 && v <= 47) {
      state.AnsiBackground = platform::ansi::PcOfAnsi(static_cast<uint8_t>(v - 40));
    } else if (v == 0) {
      state.AnsiBold = false;
      state.AnsiBlink = false;
      state.AnsiForeground = 7;
      state.AnsiBackground = 0;
    } else if (v == 1) {
      state.AnsiBold = true;
    } else if (v == 5) {
      state.AnsiBlink = true;
    }
    do {
      ++p;
    } while (p < end && *p != ';');
  }
  // A colour given before the bold or blink in the same sequence still ends bright.
  if (state.AnsiBold && state.AnsiForeground < kBright) state.AnsiForeground += kBright;
  if (state.AnsiBlink && state.AnsiForeground < kBlinking) state.AnsiForeground += kBlinking;
  kept = state;
  if (keepable) {
    KeptRendition& slot = NextSlot();
    slot.key = key;
    slot.size = sequence.size();
    slot.bold = state.AnsiBold;
    slot.blink = state.AnsiBlink;
    slot.foreground = state.AnsiForeground;
    slot.background = state.AnsiBackground;
  }
  console::SetBackground(state.AnsiBackground);
  console::SetTextColour(state.AnsiForeground);
}

// CUU, CUD, CUF, CUB (ECMA-48 8.3.22, 8.3.19, 8.3.20, 8.3.18). A move that would leave
// the screen does not happen at all (the console refuses it) instead of stopping at the
// edge.
void MoveRelative(std::string_view sequence, char terminator) {
  uint8_t n = AnsiNumber(ParameterAt(sequence, 0));
  if (sequence.size() >= 2 && sequence[1] == terminator) n = 1;
  const uint8_t column = console::CursorColumn();
  const uint8_t row = console::CursorRow();
  switch (terminator) {
    case 'A':
      if (n < row) console::MoveCursor(column, static_cast<uint8_t>(row - n));
      break;
    case 'B':
      console::MoveCursor(column, static_cast<uint8_t>(row + n));
      break;
    case 'C':
      console::MoveCursor(static_cast<uint8_t>(column + n), row);
      break;
    default:  // 'D'
      if (n < column) console::MoveCursor(static_cast<uint8_t>(column - n), row);
      break;
  }
}

// CUP and HVP (ECMA-48 8.3.21, 8.3.63). "[5;H" gives column 0, which the console
// refuses, so the cursor stays.
void MoveAbsolute(std::string_view sequence) {
  uint8_t column = 1;
  if (const std::size_t semicolon = sequence.find(';'); semicolon != std::string_view::npos) {
    column = AnsiNumber(ParameterAt(sequence, semicolon));
  }
  uint8_t row = AnsiNumber(ParameterAt(sequence, 0));
  if (row == 0) row = 1;
  console::MoveCursor(column, row);
}

}  // namespace

uint8_t AnsiNumber(std::string_view text) {
  uint8_t value = 0;
  for (std::size_t i = 0; i < text.size() && i < 2; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = static_cast<uint8_t>(value * 10 + (text[i] - '0'));
  }
  return value;
}

void ResetLocalAnsi() {
  AnsiState().AnsiBold = false;
  AnsiState().AnsiBlink = false;
}

void LocalAnsi(std::string_view sequence) {
  if (sequence.empty()) return;
  const char terminator = sequence.back();
  switch (terminator) {
    case 'm':
      SelectGraphicRendition(sequence);
      break;
    case 'J':  // ED, whatever the parameter
      console::ClearScreen();
      break;
    case 'K':  // EL from the cursor
      console::ClearToEndOfLine();
      break;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
      MoveRelative(sequence, terminator);
      break;
    case 'H':
    case 'f':
      MoveAbsolute(sequence);
      break;
    case 's':
      AnsiState().HasSavedPosition = true;
      AnsiState().SavedColumn = console::CursorColumn();
      AnsiState().SavedRow = console::CursorRow();
      break;
    case 'u':
      // Before any "s" there is nothing to go back to: the cursor stays.
      if (AnsiState().HasSavedPosition)
        console::MoveCursor(AnsiState().SavedColumn, AnsiState().SavedRow);
      break;
    default:
      break;
  }
}

}  // namespace kit
