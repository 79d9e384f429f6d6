// The running program: arguments, its DOS file name, its binary's directory and the
// replaceable end of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/program_name.h"

namespace {

using namespace platform;

// Thrown in place of ending the process, so that the exit code reaches the test's catch block.
struct Ended {
  int code;
};
// Leaving by an exception keeps the noreturn promise: control never comes back to the caller.
[[noreturn]] void ThrowEnd(int code) {
  throw Ended{code};
}

// The cast to unsigned char matters because toupper is undefined for negative char values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Process, ArgumentsAndNameAsTyped) {
  char prog[] = "/usr/bin/env";
  char a1[] = "C:\\BBS\\NODE1";
  char a2[] = "/N1";
  char* argv[] = {prog, a1, a2, nullptr};
  InitProcess(3, argv);
  ASSERT_EQ(Arguments().size(), 2u);
  EXPECT_EQ(Arguments()[0], "C:\\BBS\\NODE1");
  EXPECT_EQ(Arguments()[1], "/N1");
  EXPECT_EQ(ProgramFileName(), "C:\\USR\\BIN\\ENV");
}

TEST(Process, NameFoundOnPath) {
  const char* path = getenv("PATH");
  ASSERT_NE(path, nullptr);
  std::string found;
  std::string list = path;
  // With "/bin:/usr/bin" j is 4, then 13 (no more colons), and i ends at 14. The <= also lets an
  // empty last entry be tried.
  for (size_t i = 0; i <= list.size();) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string candidate = list.substr(i, j - i) + "/env";
    // The first hit stays, as in a shell's search, though the loop runs on.
    if (found.empty() && access(candidate.c_str(), X_OK) == 0) found = candidate;
    i = j + 1;
  }
  ASSERT_FALSE(found.empty());
  std::string expected;
  if (dos::DosPathOf(found, expected) != kDosOk) GTEST_SKIP() << found << " has no DOS name";
  char prog[] = "env";
  char* argv[] = {prog, nullptr};
  InitProcess(1, argv);
  EXPECT_TRUE(Arguments().empty());
  EXPECT_EQ(ProgramFileName(), expected);
}

TEST(Process, HostDirectoryIsTheBinarysOwn) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(ProgramHostDirectory(), std::filesystem::path(self).parent_path().string());
  char* argv[] = {nullptr};
  InitProcess(0, argv);
  // Without argv[0] the binary itself names the program.
  std::string expected;
  if (dos::DosPathOf(self, expected) == kDosOk) {
    EXPECT_EQ(ProgramFileName(), expected);
  }
  // Holds even when the binary has no DOS name and the comparison above was skipped.
  EXPECT_EQ(Upper(ProgramFileName()), ProgramFileName());
}

TEST(Process, EndGoesThroughTheReplacement) {
  SetProcessEnd(ThrowEnd);
  try {
    EndProcess(7);
    FAIL() << "EndProcess returned";
  } catch (const Ended& e) {
    EXPECT_EQ(e.code, 7);
  }
  // The replacement is process-wide; left in place, a later EndProcess would throw Ended with
  // nobody to catch it.
  SetProcessEnd(nullptr);
}

// EXPECT_EXIT runs the call in a child process, so the test program itself survives; the empty
// pattern accepts whatever goes to stderr.
TEST(ProcessDeathTest, EndsWithTheCode) {
  EXPECT_EXIT(EndProcess(42), ::testing::ExitedWithCode(42), "");
}

}  // namespace
