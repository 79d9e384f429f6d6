// DosTempDir on the host file system.
#include "support/dos_temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace testsupport {

DosTempDir::DosTempDir() {
  // "dt" and six random characters: eight in all, a valid DOS name.
  std::string pattern = (fs::temp_directory_path() / "dtXXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
  // holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  host_ = pattern;
  platform::dos::Reset();
  if (platform::dos::DosPathOf(host_, dos_) != platform::kDosOk) {
    throw std::runtime_error("temporary directory not reachable through DOS: " + host_);
  }
  if (dos_.empty() || dos_.back() != '\\') dos_ += '\\';
}

DosTempDir::~DosTempDir() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(host_, ignored);
}

std::string DosTempDir::Read(const std::string& name) const {
  std::ifstream in(Host(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void DosTempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool DosTempDir::Exists(const std::string& name) const {
  return fs::exists(Host(name));
}

}  // namespace testsupport
