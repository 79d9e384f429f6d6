// Code page 437, the PC's character set, against Unicode: the glyph the PC shows for
// each byte (the control range too, as video memory shows it) and the way back for
// characters typed on a UTF-8 terminal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cp437 {

namespace detail {
// Each byte's glyph; the screen's renderer asks for one per cell it draws.
extern const std::array<char32_t, 256> kGlyphs;
// AppendUtf8 beyond ASCII.
void AppendWideUtf8(std::string& out, char32_t code);
}  // namespace detail

// The glyph of a byte as the PC's text screen shows it (00h shows as a blank).
inline char32_t ToUnicode(uint8_t byte) {
  return detail::kGlyphs[byte];
}

// The byte 80h-FFh whose glyph is code (or an ASCII code point itself); none when code
// page 437 has no such character.
std::optional<uint8_t> FromUnicode(char32_t code);

// Appends code as UTF-8.
inline void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else {
    detail::AppendWideUtf8(out, code);
  }
}

// Text bytes as UTF-8, ASCII (control characters included) kept as they are.
std::string TextToUtf8(std::string_view bytes);

}  // namespace platform::cp437
