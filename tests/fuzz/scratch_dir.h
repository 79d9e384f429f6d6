// The scratch directory of a harness: made once under the host's temporary directory and
// removed when the fuzzer ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

// The canonical host path of a new directory named prefix + six random characters.
inline std::string MakeScratchDir(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  ScratchPath() = std::filesystem::canonical(pattern).string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchPath(), ignored);
  });
  return ScratchPath();
}

}  // namespace fuzzsupport
