// Record texts as the tools print them for the sysop: a name from users.dat may hold
// control bytes that a terminal would act on (set its title, clear the screen), and bytes
// 80h-9Fh that an 8-bit terminal takes for controls (9Bh is CSI).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/utf8_terminal.h"

namespace tools {

enum class ShownOn : uint8_t {
  kUtf8Terminal,  // bytes 80h-FFh as their code page 437 characters in UTF-8
  kOther,         // bytes 80h-9Fh as "\x9B", A0h-FFh as they are
};

ShownOn WhereShown(platform::StandardStream stream);

// Bytes 00h-1Fh become "^@".."^_" and 7Fh "^?"; bytes from 80h as where asks; the rest
// stays as it is.
std::string ShownText(std::string_view text, ShownOn where);

}  // namespace tools
