// The kit's text operations: CP437 case tables, proper case, stripping, flag texts,
// filling, words and number texts.
#include "kit/text_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/clock.h"

namespace {

// The characters are kept unsigned because a plain char may be signed, and codes from 0x80 up
// would then compare as negative numbers.
struct CaseRow {
  uint8_t in;
  uint8_t upper;
  uint8_t lower;
};

// Every accented letter of the conversion tables, plus neighbours that stay as they are.
constexpr CaseRow kCaseRows[] = {
    {'a', 'A', 'a'},    {'m', 'M', 'm'},    {'z', 'Z', 'z'},    {'A', 'A', 'a'},
    {'Z', 'Z', 'z'},    {'@', '@', '@'},    {'[', '[', '['},    {'`', '`', '`'},
    {'{', '{', '{'},    {'0', '0', '0'},    {0x80, 0x80, 0x87}, {0x81, 0x9A, 0x81},
    {0x82, 0x90, 0x82}, {0x83, 'A', 0x83},  {0x84, 0x8E, 0x84}, {0x85, 'A', 0x85},
    {0x86, 0x8F, 0x86}, {0x87, 0x80, 0x87}, {0x88, 'E', 0x88},  {0x89, 'E', 0x89},
    {0x8A, 'E', 0x8A},  {0x8B, 'I', 0x8B},  {0x8C, 'I', 0x8C},  {0x8D, 'I', 0x8D},
    {0x8E, 0x8E, 0x84}, {0x8F, 0x8F, 0x86}, {0x90, 0x90, 0x82}, {0x91, 0x92, 0x91},
    {0x92, 0x92, 0x91}, {0x93, 'O', 0x93},  {0x94, 0x99, 0x94}, {0x95, 'O', 0x95},
    {0x96, 'U', 0x96},  {0x97, 'U', 0x97},  {0x98, 'Y', 0x98},  {0x99, 0x99, 0x94},
    {0x9A, 0x9A, 0x81}, {0x9B, 0x9B, 0x9B}, {0x9F, 0x9F, 0x9F}, {0xA0, 'A', 0xA0},
    {0xA1, 'I', 0xA1},  {0xA2, 'O', 0xA2},  {0xA3, 'U', 0xA3},  {0xA4, 0xA5, 0xA4},
    {0xA5, 0xA5, 0xA4}, {0xA6, 0xA6, 0xA6}, {0xE1, 0xE1, 0xE1}, {0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF}, {' ', ' ', ' '},
};

// Some accented letters have no capital in code page 437 and become the plain one: 0x83 goes up to
// A, and A goes down to a, so changing case twice need not give the first letter back. Lower case
// leaves 0x83 alone.
TEST(CaseConversion, FollowsTheCodePage437Tables) {
  for (const CaseRow& row : kCaseRows) {
    // The braces turn the code into an int, so the trace prints a number and not the character
    // itself.
    SCOPED_TRACE(testing::Message() << "character 0x" << std::hex << int{row.in});
    EXPECT_EQ(static_cast<uint8_t>(kit::UpCaseChar(static_cast<char>(row.in))), row.upper);
    EXPECT_EQ(static_cast<uint8_t>(kit::LowCaseChar(static_cast<char>(row.in))), row.lower);
  }
}

TEST(CaseConversion, UpperCasesAccentedWords) {
  // A hex escape takes in each hex digit that follows it. These words work because l, m and L are
  // not hex digits; a letter from a to f there would need the string split.
  EXPECT_EQ(kit::UpCaseText("\x86lesund"), "\x8FLESUND");
  EXPECT_EQ(kit::UpCaseText("cr\x8Ame"), "CREME");
  EXPECT_EQ(kit::UpCaseText(""), "");
}

TEST(ProperCase, StartsWordsOnlyAfterBlanksAndHyphens) {
  struct Row {
    const char* in;
    const char* out;
  };
  // An apostrophe does not start a word, so o'BRIEN becomes O'brien. Letters inside a word are
  // made small, not left alone, and accented ones follow the same tables. A hyphen at the very end
  // has nothing after it to change.
  constexpr Row kRows[] = {
      {"JEAN-LUC o'BRIEN", "Jean-Luc O'brien"},
      {"", ""},
      {"   ", "   "},
      {"jOHN  sMITH", "John  Smith"},
      {" leading", " Leading"},
      {"\x86SA \x8F", "\x8Fsa \x8F"},
      {"x-", "X-"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(kit::ProperCase(row.in), row.out);
  }
}

TEST(Strip, RemovesBlanksOnlyAtTheirEnd) {
  EXPECT_EQ(kit::StripLeading("  a b  "), "a b  ");
  EXPECT_EQ(kit::StripTrailing("  a b  "), "  a b");
  // A text of blanks only must come out empty from either end and from both together.
  EXPECT_EQ(kit::StripLeading(kit::StripTrailing("      ")), "");
  EXPECT_EQ(kit::StripLeading("     "), "");
  EXPECT_EQ(kit::StripTrailing(""), "");
  EXPECT_EQ(kit::StripLeading("\tx"), "\tx");  // a tab is not a blank
  EXPECT_EQ(kit::StripTrailing("x\t"), "x\t");
}

TEST(FlagText, ShowsFlagOneFirst) {
  struct Row {
    uint8_t flags;
    const char* text;
  };
  // The lowest bit is shown leftmost, the reverse of how the number is written. 0x5A has bits 1,
  // 3, 4 and 6 set, which puts an X at places 2, 4, 5 and 7.
  constexpr Row kRows[] = {
      {0x00, "--------"}, {0x01, "X-------"}, {0x80, "-------X"},
      {0x81, "X------X"}, {0xFF, "XXXXXXXX"}, {0x5A, "-X-XX-X-"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(int{row.flags});
    EXPECT_EQ(kit::FlagText(row.flags), row.text);
  }
}

TEST(FirstWords, CountsEveryBlankAsTheEndOfAWord) {
  struct Row {
    const char* text;
    int n;
    const char* out;
  };
  // The result stops before the n-th blank. In "one  two" the second blank is the fifth character,
  // so two words give "one " with its blank. With fewer blanks than n the whole text comes back,
  // and n of zero or less gives nothing.
  constexpr Row kRows[] = {
      {"2400 BAUD,N,8,1", 1, "2400"},
      {"one two three", 2, "one two"},
      {"one two three", 3, "one two three"},
      {"one two three", 9, "one two three"},
      {"one  two", 2, "one "},  // the second word is the empty one between the blanks
      {"one  two", 3, "one  two"},
      {" lead", 1, ""},
      {"word", 1, "word"},
      {"one two", 0, ""},
      {"one two", -1, ""},
      {"", 2, ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << '"' << row.text << "\" n=" << row.n);
    EXPECT_EQ(kit::FirstWords(row.text, row.n), row.out);
  }
}

TEST(Padding, CutsOrFillsToExactlyN) {
  EXPECT_EQ(kit::PadRight("2400 Bps", 10), "2400 Bps  ");
  EXPECT_EQ(kit::PadRight("19200 Bps", 10), "19200 Bps ");
  EXPECT_EQ(kit::PadRight("115200 Bps", 8), "115200 B");
  EXPECT_EQ(kit::PadLeft("PROG", 8), "    PROG");
  // A text that is too long loses its end even when padding goes on the left, so the first four
  // letters stay.
  EXPECT_EQ(kit::PadLeft("PROGRAMNAME", 4), "PROG");
  EXPECT_EQ(kit::PadLeft("", 3), "   ");
  EXPECT_EQ(kit::PadRight("abc", 0), "");
  EXPECT_EQ(kit::PadLeft("abc", -2), "");
  // The width itself is capped at the kit's longest text, so asking for 300 does not give 300.
  EXPECT_EQ(kit::PadRight("x", 300).size(), kit::kMaxTextLength);
  EXPECT_EQ(kit::LeftText("abcdef", 3), "abc");
  EXPECT_EQ(kit::LeftText("ab", 5), "ab");
  EXPECT_EQ(kit::LeftText("ab", -1), "");
}

TEST(SpaceText, RepeatsTheCharacterOrIsEmpty) {
  EXPECT_EQ(kit::SpaceText(3, '-'), "---");
  EXPECT_EQ(kit::SpaceText(1, ' '), " ");
  EXPECT_EQ(kit::SpaceText(0, ' '), "");
  // Callers may pass a difference without checking it first, so a negative count has to mean no
  // characters.
  EXPECT_EQ(kit::SpaceText(-5, ' '), "");  // 50 minus a long name and city
  EXPECT_EQ(kit::SpaceText(1000, '*').size(), kit::kMaxTextLength);
}

TEST(NumberTexts, DecimalAndFourHexDigits) {
  EXPECT_EQ(kit::IntText(0), "0");
  // The two ends of the 16-bit range are tried because the sign makes the lowest value the longest
  // text, six characters.
  EXPECT_EQ(kit::IntText(-32768), "-32768");
  EXPECT_EQ(kit::IntText(32767), "32767");
  EXPECT_EQ(kit::HexWord4(0x0000), "0000");
  EXPECT_EQ(kit::HexWord4(0x00AF), "00AF");
  EXPECT_EQ(kit::HexWord4(0xB800), "B800");
  EXPECT_EQ(kit::HexWord4(0xFFFF), "FFFF");
  EXPECT_EQ(kit::HexWord(0x0123), "0123");
}

TEST(LongTexts, AreCutTo255) {
  const std::string blanks(300, ' ');
  const std::string letters(300, 'a');
  EXPECT_EQ(kit::UpCaseText(letters), std::string(255, 'A'));
  EXPECT_EQ(kit::ProperCase(letters).size(), 255u);
  // The blanks have to go before the cut to 255. Cutting first would leave 255 blanks, and the x
  // would be lost.
  EXPECT_EQ(kit::StripLeading(blanks + "x"), "x");
  EXPECT_EQ(kit::StripTrailing(letters + blanks), std::string(255, 'a'));
  // There is no blank in the text, so the first word is all 300 letters and only the length limit
  // shortens it.
  EXPECT_EQ(kit::FirstWords(letters, 1).size(), 255u);
}

TEST(TimeText, ShowsTheDosTimeWithTwoDigitsEach) {
  // The clock starts at 99 hundredths, so a text that rounded would show 04 seconds and not 03.
  platform::VirtualClock clock({2026, 12, 22, 2, 9, 5, 3, 99});
  platform::InstallClock(&clock);
  EXPECT_EQ(kit::TimeText(), "09:05:03");
  // The step is 5 hours, 25 minutes and 56 seconds, 19556 seconds in all, given in milliseconds.
  // The 99 hundredths stay as they are and carry nothing into the seconds.
  clock.Advance(((14 - 9) * 3600 + (30 - 5) * 60 + (59 - 3)) * 1000);
  EXPECT_EQ(kit::TimeText(), "14:30:59");
  // The clock is a local object, so the global pointer to it must be dropped before the test
  // returns.
  platform::InstallClock(nullptr);
}

}  // namespace
