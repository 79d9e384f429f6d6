// The local ANSI interpreter: executes on the local console the escape sequences the
// door sends to the caller (colours m, clearing J K, cursor A B C D H f, save s and
// restore u), so the sysop sees what an ANSI caller sees.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kit {

// What the interpreter keeps from one sequence to the next (kit-wide, as on a terminal).
struct LocalAnsiState {
  bool AnsiBold = false;
  bool AnsiBlink = false;
  uint8_t AnsiForeground = 0;     // 0-31: +8 for bold, +16 for blink
  uint8_t AnsiBackground = 0;     // 0-7
  bool HasSavedPosition = false;  // no "s" seen yet
  uint8_t SavedColumn = 0;
  uint8_t SavedRow = 0;
};
LocalAnsiState& AnsiState();

// A colour sequence whose first parameter is 0 leaves the same rendition whatever came
// before: display files repeat a few of those, so what the last eight of them left is
// kept, a memo that changes nothing the interpreter shows.
struct KeptRendition {
  static constexpr std::size_t kBytes = 16;
  std::array<uint64_t, kBytes / sizeof(uint64_t)> key{};  // the sequence, zero past its end
  std::size_t size = 0;                                   // 0: nothing kept
  bool bold = false;
  bool blink = false;
  uint8_t foreground = 0;
  uint8_t background = 0;
};
struct KeptRenditions {
  std::array<KeptRendition, 8> slots{};
  std::size_t next = 0;  // a new sequence takes the slots in turn
};
KeptRenditions& AnsiMemo();

// One sequence without its ESC, starting with "[" and ending with its terminator.
void LocalAnsi(std::string_view sequence);
// Bold and blink off (program start).
void ResetLocalAnsi();

// The leading decimal number of at most the first two characters of text; 0 when the
// text does not start with a digit.
uint8_t AnsiNumber(std::string_view text);

}  // namespace kit
