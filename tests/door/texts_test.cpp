// The door's text layout on the wire and the local screen, its centring rule, and its
// number and date texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/texts.h"
#include "kit/console_script.h"
#include "kit/remote_console_fixture.h"
#include "platform/dos/dos.h"

namespace {

// Checks the door's text helpers in two ways. The plain conversions, from the centring indent to
// dates and left parts, are called directly and compared with tables or literals. The layout
// operations run as parameterised cases on a scripted session, where each one must send exactly
// the listed bytes and leave the listed colours on row 1 of the local screen.
TEST(DoorTexts, CentringIndent) {
  // The rule is 40 minus half the length, rounded down, and never below 0: 79 gives 40 - 39 = 1,
  // 80 gives 0, and 255 is held at 0.
  const struct {
    std::size_t length;
    int indent;
  } rows[] = {{0, 40}, {1, 40}, {2, 39}, {40, 20}, {78, 1}, {79, 1}, {80, 0}, {81, 0}, {255, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(door::CentreIndent(row.length), row.indent);
  }
}

TEST(DoorTexts, TextToInt) {
  // The whole text must be a number in the 16-bit range, or the result is 0. Leading spaces and a
  // sign are accepted, a trailing space is not; "-32768" still fits while "32768" does not. A
  // result of 0 thus does not tell "0" from a failure.
  const struct {
    const char* text;
    int16_t value;
  } rows[] = {{"12", 12},       {"  7", 7},   {"+5", 5},          {"-3", -3},    {"", 0},
              {" ", 0},         {"-", 0},     {"abc", 0},         {"1a", 0},     {"7 ", 0},
              {"32767", 32767}, {"32768", 0}, {"-32768", -32768}, {"-32769", 0}, {"99999999999", 0},
              {"007", 7}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    EXPECT_EQ(door::TextToInt(row.text), row.value);
  }
}

TEST(DoorTexts, NumbersDatesAndParts) {
  // Written as a subtraction because 2147483648 does not fit in an int before the minus is
  // applied.
  EXPECT_EQ(door::LongText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(door::LongText(0), "0");
  EXPECT_EQ(door::ByteText(255), "255");
  EXPECT_EQ(door::TwoDigits(5), "05");
  // Two digits are a minimum width: a longer number is not cut.
  EXPECT_EQ(door::TwoDigits(123), "123");
  // The date goes in the upper 16 bits and the time in the lower; the 30 seconds do not appear in
  // the text.
  const uint32_t packed =
      (uint32_t{platform::dos::PackDate(2026, 12, 2)} << 16) | platform::dos::PackTime(9, 5, 30);
  EXPECT_EQ(door::FileTimeText(packed), "09:05  12-02-2026");
  // 0x0021 is month 1 x 32 + day 1 with year bits 0, which DOS counts from 1980.
  EXPECT_EQ(door::FileTimeText(0x00210000), "00:00  01-01-1980");
  EXPECT_EQ(door::LeftPart("Hello", 0), "");
  EXPECT_EQ(door::LeftPart("Hello", 1), "");
  // The result is one character shorter than the count, so 3 gives "He" and both 0 and 1 give
  // nothing; a count past the end gives the whole text.
  EXPECT_EQ(door::LeftPart("Hello", 3), "He");
  EXPECT_EQ(door::LeftPart("Hi", 9), "Hi");
}

// Each layout operation as an ANSI caller receives it, and the sysop's cells.
struct LayoutCase {
  const char* name;
  std::function<void()> call;
  std::string wire;
  uint8_t attribute;  // of the text's cells on the local screen
  int column;         // where the text starts
};

const std::string kBlack = "\x1b[0;0;30;40m";
// Line ends go out in black, which is why the cases with a line end repeat the text's colour after
// it.
const std::string kCrLf = kBlack + "\r\n";
// Each space carries its own colour sequence, so the sequence is repeated n times rather than sent
// once.
std::string BlackSpaces(int n) {
  std::string wire;
  for (int i = 0; i < n; ++i) wire += kBlack + " ";
  return wire;
}

// Must stay below kBlack and kCrLf, since globals in one file are initialised in order and the
// cases use both. "Four" gets 40 - 2 = 38 spaces and starts in column 39. CentreBlink blinks with
// a last argument of 1 (0x8C) but not with 2 (0x0C). The empty text has no cell of its own, so its
// case checks the first black space.
const LayoutCase kLayouts[] = {
    {"BlankLine", [] { door::BlankLine(); }, "\x1b[0;0;37;40m " + kCrLf + "\x1b[0;0;37;40m", 0x07,
     1},
    {"ShowText", [] { door::ShowText("Hi", 14); }, "\x1b[0;1;33;40mHi", 0x0E, 1},
    {"ShowLine", [] { door::ShowLine("Hi", 10); }, "\x1b[0;1;32;40mHi" + kCrLf + "\x1b[0;1;32;40m",
     0x0A, 1},
    {"CentreText", [] { door::CentreText("Four", 11); }, BlackSpaces(38) + "\x1b[0;1;36;40mFour",
     0x0B, 39},
    {"CentreLine", [] { door::CentreLine("Odd", 9); },
     BlackSpaces(39) + "\x1b[0;1;34;40mOdd" + kCrLf + "\x1b[0;1;34;40m", 0x09, 40},
    {"CentreBlink", [] { door::CentreBlink("Ab", 12, 1); },
     BlackSpaces(39) + "\x1b[1;5;31;40mAb" + kCrLf + "\x1b[1;5;31;40m", 0x8C, 40},
    {"CentreBlinkOnlyForOne", [] { door::CentreBlink("Ab", 12, 2); },
     BlackSpaces(39) + "\x1b[0;1;31;40mAb" + kCrLf + "\x1b[0;1;31;40m", 0x0C, 40},
    {"CentreOnBackground", [] { door::CentreOnBackground("Ab", 14, 1); },
     BlackSpaces(39) + "\x1b[0;1;33;44mAb" + kCrLf + "\x1b[0;1;33;44m", 0x1E, 40},
    {"CentredEmptyText", [] { door::CentreText("", 11); }, BlackSpaces(40) + "\x1b[0;1;36;40m",
     0x00, 1},
    {"SeventyNineCharactersOneSpace", [] { door::CentreOnBackground(std::string(79, 'x'), 15, 1); },
     BlackSpaces(1) + "\x1b[0;1;37;44m" + std::string(79, 'x') + kCrLf + "\x1b[0;1;37;44m", 0x1F,
     2},
    {"EightyCharactersNone", [] { door::CentreLine(std::string(80, 'x'), 15); },
     "\x1b[0;1;37;40m" + std::string(80, 'x') + kCrLf + "\x1b[0;1;37;40m", 0x0F, 1},
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class Layout : public consolescript::ScriptedSession,
               public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, OnTheWireAndOnTheLocalScreen) {
  const LayoutCase& c = GetParam();
  kit::Session().AnsiGraphics = true;
  // Empties the local screen so that the text lands on row 1. The clear must not reach the caller,
  // as the sent bytes are compared in full.
  platform::console::ClearScreen();
  c.call();
  EXPECT_EQ(SentText(), c.wire);
  // The indentation is black on black; the text carries the colour.
  for (int column = 1; column < c.column; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(remoteconsole::CellChar(column, 1), ' ');
    EXPECT_EQ(remoteconsole::CellAttr(column, 1), 0x00);
  }
  // Checks the first cell of the text only.
  EXPECT_EQ(remoteconsole::CellAttr(c.column, 1), c.attribute);
}

INSTANTIATE_TEST_SUITE_P(Operations, Layout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
