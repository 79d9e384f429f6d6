// The kit's text operations on BBS data: code page 437 case conversion (accented
// letters without an upper-case form lose their accent), proper-casing of names, blank
// stripping, flag bytes as texts, filling, words, and number and clock texts.
//
// Texts are std::string of CP437 bytes holding at most 255 characters; every result
// longer than that is cut to 255. A blank is 20h only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

constexpr std::size_t kMaxTextLength = 255;

char UpCaseChar(char c);
char LowCaseChar(char c);
std::string UpCaseText(std::string_view text);
// First character and every one after a blank or a hyphen upper-cased, the rest lower.
std::string ProperCase(std::string_view text);
std::string StripLeading(std::string_view text);
std::string StripTrailing(std::string_view text);
// Eight characters, flag 1 (bit 0) first: "X" when set, "-" when clear.
std::string FlagText(uint8_t flags);

// The DOS time as HH:MM:SS.
std::string TimeText();
// The first n characters (all of a shorter text; none for n <= 0).
std::string LeftText(std::string_view text, int n);
// Exactly n characters: the text cut, or filled with blanks on the right / on the left.
std::string PadRight(std::string_view text, int n);
std::string PadLeft(std::string_view text, int n);
// n copies of c; empty when n <= 0.
std::string SpaceText(int n, char c);
// The text up to (not including) its n-th blank: its first n words, where every blank
// ends a word, so two blanks in a row hold an empty word.
std::string FirstWords(std::string_view text, int n);
std::string IntText(int16_t value);
// Four upper-case hexadecimal digits, leading zeros included.
std::string HexWord4(uint16_t value);
std::string HexWord(uint16_t value);

}  // namespace kit
