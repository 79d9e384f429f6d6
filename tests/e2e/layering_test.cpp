// Only platform/ touches the host: the system's folders include the C++ standard library
// and the project's own headers, never a C or POSIX header (those end in .h or sit in a
// folder: <unistd.h>, <sys/socket.h>).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every #include <...> of a header that is not the C++ standard library's, as
// "file:line: header".
std::vector<std::string> HostIncludes(const fs::path& root, const std::string& folder) {
  const std::regex include(R"(^\s*#\s*include\s*<([^>]+)>)");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string header = m[1];
      if (header.find('.') != std::string::npos || header.find('/') != std::string::npos) {
        found.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) +
                        ": " + header);
      }
    }
  }
  return found;
}

TEST(Layering, TheSystemIncludesNoHostHeader) {
  const fs::path root = ANS_SOURCE_DIR;
  for (const std::string folder : {"userfile", "kit", "launcher", "door", "tools", "transfer"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(fs::is_directory(root / folder));
    EXPECT_EQ(HostIncludes(root, folder), std::vector<std::string>{});
  }
  // The check itself sees a host header where there is one.
  EXPECT_FALSE(HostIncludes(root, "platform/base").empty());
}

}  // namespace
