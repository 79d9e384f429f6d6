// The door's centring rule and its number and date texts.
#include <gtest/gtest.h>

#include "door/texts.h"
#include "kit/console_script.h"
#include "platform/dos/dos.h"

namespace {

TEST(DoorTexts, CentringIndent) {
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
  EXPECT_EQ(door::LongText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(door::LongText(0), "0");
  EXPECT_EQ(door::ByteText(255), "255");
  EXPECT_EQ(door::TwoDigits(5), "05");
  EXPECT_EQ(door::TwoDigits(123), "123");
  const uint32_t packed =
      (uint32_t{platform::dos::PackDate(2026, 12, 2)} << 16) | platform::dos::PackTime(9, 5, 30);
  EXPECT_EQ(door::FileTimeText(packed), "09:05  12-02-2026");
  EXPECT_EQ(door::FileTimeText(0x00210000), "00:00  01-01-1980");
  EXPECT_EQ(door::LeftPart("Hello", 0), "");
  EXPECT_EQ(door::LeftPart("Hello", 1), "");
  EXPECT_EQ(door::LeftPart("Hello", 3), "He");
  EXPECT_EQ(door::LeftPart("Hi", 9), "Hi");
}

class CentredOnTheWire : public consolescript::ScriptedSession {};

TEST_F(CentredOnTheWire, EmptyTextGetsFortyBlackSpacesAndOnlyTheTextIsColoured) {
  kit::Session().AnsiGraphics = true;
  door::CentreText("", 11);
  const std::string space = "\x1b[0;0;30;40m ";
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += space;
  expected += "\x1b[0;1;36;40m";
  EXPECT_EQ(SentText(), expected);

  fossil_.ClearSent();
  door::CentreOnBackground(std::string(79, 'x'), 15, 1);
  EXPECT_EQ(SentText(), space + "\x1b[0;1;37;44m" + std::string(79, 'x') + "\x1b[0;0;30;40m\r\n" +
                            "\x1b[0;1;37;44m");
}

}  // namespace
