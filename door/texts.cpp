// Text layout and number texts of the door.
#include "door/texts.h"

#include "kit/colours.h"
#include "kit/output.h"

namespace door {

namespace {

using namespace kit::colour;

// n single spaces in black on black, each written on its own.
void Indent(std::size_t length) {
  // Always black on black, so a text's own background colour starts at the text and not at the
  // left margin.
  for (int n = CentreIndent(length); n > 0; --n) kit::DisplayNoCrLf(kBlack, kBlack, 0, " ");
}
}  // namespace

// Half the text goes left of column 40: 39 characters give 40 - 19 = 21 spaces. From 80 characters
// on there is no room, and the text starts at the margin.
int CentreIndent(std::size_t length) {
  if (length >= 80) return 0;
  return 40 - static_cast<int>(length / 2);
}

void BlankLine() {
  kit::DisplayCrLf(kBlack, kLightGrey, 0, " ");
}

void BlankLines(int count) {
  for (int i = 0; i < count; ++i) BlankLine();
}

void ShowText(std::string_view text, uint8_t foreground) {
  kit::DisplayNoCrLf(kBlack, foreground, 0, text);
}

void ShowLine(std::string_view text, uint8_t foreground) {
  kit::DisplayCrLf(kBlack, foreground, 0, text);
}

// Leaves the cursor behind the text, so a prompt can take its answer on the same line; CentreLine
// ends the line.
void CentreText(std::string_view text, uint8_t foreground) {
  Indent(text.size());
  kit::DisplayNoCrLf(kBlack, foreground, 0, text);
}

void CentreLine(std::string_view text, uint8_t foreground) {
  Indent(text.size());
  kit::DisplayCrLf(kBlack, foreground, 0, text);
}

// Only a blink of exactly 1 blinks; other values show steady text.
void CentreBlink(std::string_view text, uint8_t foreground, uint8_t blink) {
  Indent(text.size());
  kit::DisplayCrLf(kBlack, foreground, blink == 1 ? 1 : 0, text);
}

void CentreOnBackground(std::string_view text, uint8_t foreground, uint8_t background) {
  Indent(text.size());
  kit::DisplayCrLf(background, foreground, 0, text);
}

std::string LongText(int32_t value) {
  return std::to_string(value);
}

std::string ByteText(uint8_t value) {
  return std::to_string(value);
}

int16_t TextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text, spaces alone or a lone sign.
  if (i == text.size()) return 0;
  int32_t value = 0;
  for (; i < text.size(); ++i) {
    // Trailing spaces are refused as well: "12 " gives 0.
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so value never exceeds 327689 and cannot overflow. 32768 itself
    // passes here because "-32768" is valid; the test after the sign refuses it when positive.
    if (value > 32768) return 0;
  }
  if (negative) value = -value;
  if (value > 32767) return 0;
  return static_cast<int16_t>(value);
}

std::string TwoDigits(uint16_t value) {
  std::string text = std::to_string(value);
  return text.size() == 1 ? "0" + text : text;
}

// Seconds are dropped. 0x5A216BC0 splits into date 0x5A21 and time 0x6BC0 and gives "13:30
// 01-01-2025".
std::string FileTimeText(uint32_t packed) {
  const uint16_t date = static_cast<uint16_t>(packed >> 16);
  const uint16_t time = static_cast<uint16_t>(packed);
  const unsigned year = 1980 + (date >> 9);
  return TwoDigits(time >> 11) + ":" + TwoDigits((time >> 5) & 0x3F) + "  " +
         TwoDigits((date >> 5) & 0x0F) + "-" + TwoDigits(date & 0x1F) + "-" + std::to_string(year);
}

// Gives the first n - 1 characters, not n: "ABCDE" with 4 gives "ABC". Without the test for 0, n -
// 1 would turn into a huge length and return the whole text.
std::string LeftPart(std::string_view text, uint8_t n) {
  if (n <= 1) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(n - 1)));
}

}  // namespace door
