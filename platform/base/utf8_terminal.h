// Whether a standard stream is shown by a terminal that reads UTF-8, for a program that
// prints texts of code page 437 (a user's name) for the sysop: on such a terminal they
// can be spelled as their characters; elsewhere (a file, a pipe, cron's mail) they are
// bytes that something else will read.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

enum class StandardStream : uint8_t { kOutput, kError };

// A terminal device under a locale whose character set is UTF-8 (LC_ALL, LC_CTYPE,
// LANG: the first one set and not empty decides, as the C library reads them).
bool ShowsUtf8(StandardStream stream);

// Whether a locale name such as "de_DE.UTF-8" or "C.utf8" names UTF-8.
bool LocaleIsUtf8(std::string_view locale);

}  // namespace platform
