// The door's text layout on top of the kit's Display operations (lines, centred texts)
// and its number and date texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

void BlankLine();
void BlankLines(int count);
void ShowText(std::string_view text, uint8_t foreground);
void ShowLine(std::string_view text, uint8_t foreground);
void CentreText(std::string_view text, uint8_t foreground);
void CentreLine(std::string_view text, uint8_t foreground);
void CentreBlink(std::string_view text, uint8_t foreground, uint8_t blink);
void CentreOnBackground(std::string_view text, uint8_t foreground, uint8_t background);
// Number of spaces the centring operations put before a text.
int CentreIndent(std::size_t length);

std::string LongText(int32_t value);
std::string ByteText(uint8_t value);
// A signed 16-bit decimal number with leading spaces and a sign allowed; anything that is
// not entirely such a number gives 0.
int16_t TextToInt(std::string_view text);
std::string TwoDigits(uint16_t value);
// HH:MM  MM-DD-YYYY of a packed DOS date (high word) and time (low word).
std::string FileTimeText(uint32_t packed);
std::string LeftPart(std::string_view text, uint8_t n);

}  // namespace door
