// The values behind a display file's ctrl-F (about the caller) and ctrl-K (about the
// system) codes, from the session record and the EXITINFO.BBS image in it. Every read
// of the image is checked against the record's size; a text's length byte never lets
// it grow past the capacity of its field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// The EXITINFO option bytes 675 and 676 as FlagText texts ("X" = bit set, bit 0 first).
struct DisplayOptionTexts {
  std::string First;
  std::string Second;
};

// Reads the option bytes of the current EXITINFO image.
DisplayOptionTexts MakeDisplayOptionTexts();

// Shown for a code letter; unknown letters and EXITINFO values while ReadExitInfo is off
// give "N/A". Neither is cut here.
std::string CallerCodeText(char letter, const DisplayOptionTexts& options);
std::string SystemCodeText(char letter, const DisplayOptionTexts& options);
// ctrl-K "]" and its three characters.
std::string MessageNumberText(std::string_view digits);

// Little-endian fields of the EXITINFO image; 0 or empty when a field would reach past
// the record.
uint8_t ExitInfoByte(std::size_t offset);
uint16_t ExitInfoWord(std::size_t offset);
int16_t ExitInfoInteger(std::size_t offset);
int32_t ExitInfoLongInt(std::size_t offset);
std::string ExitInfoText(std::size_t offset, std::size_t capacity);

}  // namespace kit
