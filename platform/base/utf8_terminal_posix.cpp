#include "platform/base/utf8_terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

bool LocaleIsUtf8(std::string_view locale) {
  std::string folded;
  for (const char c : locale) {
    if (c == '-') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded.find("utf8") != std::string::npos;
}

bool ShowsUtf8(StandardStream stream) {
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  if (isatty(fd) != 1) return false;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LocaleIsUtf8(value);
  }
  return false;
}

}  // namespace platform
