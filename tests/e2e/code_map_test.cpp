// docs/CODE-MAP.md names files and functions for a reader to follow: each must exist, or
// the map leads nowhere after a move.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = ANS_SOURCE_DIR;

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How many distinct names the map holds, and those not found, in the order of their first mention.
struct Reading {
  std::size_t named = 0;
  std::vector<std::string> missing;
};

// `dir/file.cpp` or `dir/file.cpp:Function` (Class::Function: the class and the function
// both in the file).
Reading Check(const std::string& map) {
  // Group 1 is the path, group 2 the function, empty when the name has no colon part. Names with
  // other extensions are not checked.
  const std::regex named(R"(`([A-Za-z0-9_/.-]+\.(?:cpp|h))(?::([A-Za-z_][A-Za-z0-9_:]*))?`)");
  Reading reading;
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(map.begin(), map.end(), named); it != std::sregex_iterator();
       ++it) {
    const std::string file = (*it)[1];
    const std::string function = (*it)[2];
    const std::string name = file + (function.empty() ? "" : ":" + function);
    // A repeated name counts once, but `a.cpp` and `a.cpp:F` are two names.
    if (!seen.insert(name).second) continue;
    ++reading.named;
    const fs::path path = kRoot / file;
    if (!fs::is_regular_file(path)) {
      reading.missing.push_back(name);
      continue;
    }
    if (function.empty()) continue;
    // Splits at the last "::", so TransferLock::Take gives the owner TransferLock and the function
    // Take.
    const std::size_t colons = function.rfind("::");
    const std::string last = colons == std::string::npos ? function : function.substr(colons + 2);
    const std::string code = ReadFile(path);
    const bool owner =
        colons == std::string::npos || code.find(function.substr(0, colons)) != std::string::npos;
    // The \b keeps GetKey from matching inside ForGetKey. A call satisfies the search as well as a
    // definition.
    if (!owner || !std::regex_search(code, std::regex("\\b" + last + "\\("))) {
      reading.missing.push_back(name);
    }
  }
  return reading;
}

TEST(CodeMap, EveryFileAndFunctionItNamesExists) {
  const Reading reading = Check(ReadFile(kRoot / "docs/CODE-MAP.md"));
  // Without this an unreadable or empty map would pass, having nothing missing.
  EXPECT_GT(reading.named, 0u);
  EXPECT_EQ(reading.missing, std::vector<std::string>{});
}

// Reads real source files, so moving GetKey or TransferLock::Take means changing the names here
// too.
TEST(CodeMap, ANameThatMovedIsFound) {
  const Reading reading = Check(
      "`kit/input.cpp:GetKey`, `kit/input.cpp:NoSuchStep`, `kit/gone.cpp`, "
      "`door/transfer_list.cpp:TransferLock::Take`, `door/transfer_list.cpp:NoClass::Take`");
  EXPECT_EQ(reading.named, 5u);
  EXPECT_EQ(reading.missing, (std::vector<std::string>{"kit/input.cpp:NoSuchStep", "kit/gone.cpp",
                                                       "door/transfer_list.cpp:NoClass::Take"}));
}

}  // namespace
