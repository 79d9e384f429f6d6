/*
 * Goes through the arguments in order, so the first --help or --version decides.
 */
#include "platform/base/usage.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

void WriteOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(1, text.data(), text.size());
    if (n <= 0) return;
    // write may take only part of the text; the rest goes round again.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void AnswerUsageRequest(int argc, char** argv, std::string_view name, std::string_view usage) {
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help") {
      WriteOut(usage);
      // _Exit skips exit handlers and stdio flushing; WriteOut buffers nothing, so the text is
      // already out.
      std::_Exit(0);
    }
    if (argument == "--version") {
      WriteOut(std::string(name) + " " + std::string(kVersion) + "\n");
      std::_Exit(0);
    }
  }
}

}  // namespace platform
