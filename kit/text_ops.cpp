// Case tables, flag texts and the small text operations; see text_ops.h.
#include "kit/text_ops.h"

#include <array>
#include <utility>

#include "platform/dos/dos.h"

namespace kit {
namespace {

using CaseTable = std::array<uint8_t, 256>;
using Mapping = std::pair<uint8_t, uint8_t>;

// Code page 437 letters beyond ASCII: lower case with an upper-case form get it,
// the others fall back to the plain ASCII capital.
constexpr std::array<Mapping, 25> kUpperAccented = {{
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'}, {0x86, 0x8F}, {0x87, 0x80},
    {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'}, {0x8B, 'I'},  {0x8C, 'I'}, {0x8D, 'I'},  {0x91, 0x92},
    {0x93, 'O'},  {0x94, 0x99}, {0x95, 'O'}, {0x96, 'U'},  {0x97, 'U'}, {0x98, 'Y'},  {0xA0, 'A'},
    {0xA1, 'I'},  {0xA2, 'O'},  {0xA3, 'U'}, {0xA4, 0xA5},
}};

// Holds only the eight pairs of kUpperAccented whose capital is itself an accented letter. Letters
// folded to a plain capital have no way back: 0x8A goes up to 'E', and 'E' comes down to 'e'.
constexpr std::array<Mapping, 8> kLowerAccented = {{
    {0x9A, 0x81},
    {0x90, 0x82},
    {0x8E, 0x84},
    {0x8F, 0x86},
    {0x80, 0x87},
    {0x92, 0x91},
    {0x99, 0x94},
    {0xA5, 0xA4},
}};

// Starts from the identity, so a byte without a mapping passes through unchanged; the letter
// ranges must be written after it, or it would overwrite them.
constexpr CaseTable MakeUpperTable() {
  CaseTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 'A');
  for (const Mapping& m : kUpperAccented) table[m.first] = m.second;
  return table;
}

constexpr CaseTable MakeLowerTable() {
  CaseTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 'a');
  for (const Mapping& m : kLowerAccented) table[m.first] = m.second;
  return table;
}

constexpr CaseTable kUpperTable = MakeUpperTable();
constexpr CaseTable kLowerTable = MakeLowerTable();

static_assert(kUpperTable['a'] == 'A' && kUpperTable['z'] == 'Z' && kUpperTable['A'] == 'A');
static_assert(kUpperTable[0x86] == 0x8F && kUpperTable[0x8A] == 'E' && kUpperTable[0x98] == 'Y');
// A byte that is already a capital, or has no entry at all, must map to itself.
static_assert(kUpperTable[0xA4] == 0xA5 && kUpperTable[0xA5] == 0xA5 && kUpperTable[0xE1] == 0xE1);
static_assert(kUpperTable[0x61] == 'A' && kUpperTable[0x7B] == 0x7B);
static_assert(kLowerTable['A'] == 'a' && kLowerTable['Z'] == 'z' && kLowerTable['a'] == 'a');
static_assert(kLowerTable[0x8F] == 0x86 && kLowerTable[0x9A] == 0x81 && kLowerTable[0x8A] == 0x8A);

using Flags = std::array<char, 8>;

// Flag b's bit 0 lands in character 0, so the text reads in the reverse of the usual binary
// notation: 0x05 gives "X-X-----".
constexpr std::array<Flags, 256> MakeFlagTable() {
  std::array<Flags, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    for (std::size_t bit = 0; bit < 8; ++bit) table[b][bit] = (b >> bit) & 1 ? 'X' : '-';
  }
  return table;
}

constexpr std::array<Flags, 256> kFlagTable = MakeFlagTable();

static_assert(kFlagTable[0x01][0] == 'X' && kFlagTable[0x01][1] == '-');
static_assert(kFlagTable[0x80][7] == 'X' && kFlagTable[0x80][0] == '-');

std::string_view Cut(std::string_view text) {
  return text.substr(0, kMaxTextLength);
}

// Turns a signed count into a length from 0 to 255. Negative values are caught before the cast,
// which would otherwise make them huge; 300 gives 255.
std::size_t Count(int n) {
  if (n <= 0) return 0;
  return static_cast<std::size_t>(n) < kMaxTextLength ? static_cast<std::size_t>(n)
                                                      : kMaxTextLength;
}

// Keeps the last two decimal digits: 7 gives "07", 123 gives "23".
std::string TwoDigits(unsigned value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

char UpCaseChar(char c) {
  // The cast to uint8_t keeps the index in 0-255; where char is signed, bytes from 0x80 up would
  // otherwise index below the table.
  return static_cast<char>(kUpperTable[static_cast<uint8_t>(c)]);
}

char LowCaseChar(char c) {
  return static_cast<char>(kLowerTable[static_cast<uint8_t>(c)]);
}

std::string UpCaseText(std::string_view text) {
  std::string result(Cut(text));
  for (char& c : result) c = UpCaseChar(c);
  return result;
}

std::string ProperCase(std::string_view text) {
  std::string result(Cut(text));
  for (std::size_t i = 0; i < result.size(); ++i) {
    // Looks at a character already converted, which is harmless because both case tables leave
    // blank and hyphen alone. An apostrophe starts no word: "mary-ann o'neil" gives "Mary-Ann
    // O'neil".
    const bool wordStart = i == 0 || result[i - 1] == ' ' || result[i - 1] == '-';
    result[i] = wordStart ? UpCaseChar(result[i]) : LowCaseChar(result[i]);
  }
  return result;
}

// Blanks go before the cut, so they don't use up any of the 255 characters. An empty or all-blank
// text gives an empty result.
std::string StripLeading(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(Cut(text.substr(first)));
}

std::string StripTrailing(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string()
                                        : std::string(Cut(text.substr(0, last + 1)));
}

std::string FlagText(uint8_t flags) {
  const Flags& f = kFlagTable[flags];
  // The size is passed because the eight characters have no terminating null.
  return std::string(f.data(), f.size());
}

std::string TimeText() {
  // One clock reading serves all three fields, so they can't straddle a change of second.
  const platform::DosTime now = platform::dos::GetTime();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

std::string LeftText(std::string_view text, int n) {
  return std::string(text.substr(0, Count(n)));
}

std::string PadRight(std::string_view text, int n) {
  std::string result = LeftText(text, n);
  result.resize(Count(n), ' ');
  return result;
}

std::string PadLeft(std::string_view text, int n) {
  const std::size_t width = Count(n);
  std::string result = LeftText(text, n);
  // Can't underflow: LeftText has cut the text to the same Count(n). For "42" and n = 5, three
  // blanks go in front.
  result.insert(0, width - result.size(), ' ');
  return result;
}

std::string SpaceText(int n, char c) {
  return std::string(Count(n), c);
}

// Steps from blank to blank, with end just past the last one found. For "one two three" and n = 2,
// the blanks at 3 and 7 are found and the result is "one two". With fewer than n blanks the whole
// text comes back.
std::string FirstWords(std::string_view text, int n) {
  std::size_t end = 0;
  for (int word = 0; word < n; ++word) {
    const std::size_t blank = text.find(' ', end);
    if (blank == std::string_view::npos) return std::string(Cut(text));
    if (word == n - 1) return std::string(Cut(text.substr(0, blank)));
    end = blank + 1;
  }
  // Reached only when n <= 0, since the pass for the n-th word returns either way.
  return std::string();
}

std::string IntText(int16_t value) {
  return std::to_string(value);
}

std::string HexWord4(uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string result(4, '0');
  // Fills from the right, lowest four bits first: 0x1A2F stores F, 2, A, 1. The fixed four passes
  // give the leading zeros.
  for (int i = 3; i >= 0; --i, value = static_cast<uint16_t>(value >> 4)) {
    result[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  }
  return result;
}

std::string HexWord(uint16_t value) {
  return HexWord4(value);
}

}  // namespace kit
