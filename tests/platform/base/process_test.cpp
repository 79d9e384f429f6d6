// The running program: arguments, its DOS file name, its binary's directory and the
// replaceable end of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/program_name.h"

namespace {

using namespace platform;

// Exercises the state one process keeps about itself, its arguments, DOS name and way of ending,
// and then the rule that picks a log directory. InitProcess replaces what an earlier call stored,
// so a test calls it before reading the arguments or name it expects. EndProcess goes through a
// process-wide hook, which lets ThrowEnd turn the end into an Ended exception that a test can
// catch. The log directory test works on a directory tree of its own and removes it at the end.
struct Ended {
  int code;
};
[[noreturn]] void ThrowEnd(int code) {
  throw Ended{code};
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 7Fh may have, hence the
  // cast to unsigned char first.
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
  // The Unix path gains a drive, backslashes and capitals, while the arguments above keep the
  // spelling they were given.
  EXPECT_EQ(ProgramFileName(), "C:\\USR\\BIN\\ENV");
}

TEST(Process, NameFoundOnPath) {
  const char* path = getenv("PATH");
  ASSERT_NE(path, nullptr);
  std::string found;
  std::string list = path;
  // With "/bin:/usr/bin" i goes 0, 5, 14 and the loop stops past size 13. The <= also lets an
  // empty last entry have its turn.
  for (size_t i = 0; i <= list.size();) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string candidate = list.substr(i, j - i) + "/env";
    // The first hit is kept, because a search along PATH stops at the first directory that has the
    // program.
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
  // Compared before InitProcess is called here, so the directory comes from the running binary and
  // not from this test's argv.
  EXPECT_EQ(ProgramHostDirectory(), std::filesystem::path(self).parent_path().string());
  char* argv[] = {nullptr};
  InitProcess(0, argv);
  // Without argv[0] the binary itself names the program.
  std::string expected;
  if (dos::DosPathOf(self, expected) == kDosOk) {
    EXPECT_EQ(ProgramFileName(), expected);
  }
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
  // The hook outlives the test; left in place, a later EndProcess would throw instead of exiting.
  SetProcessEnd(nullptr);
}

TEST(ProcessDeathTest, EndsWithTheCode) {
  // The statement runs in a child process, so the exit ends the child and not the test run.
  EXPECT_EXIT(EndProcess(42), ::testing::ExitedWithCode(42), "");
}

}  // namespace

namespace {

// Where the logs go: beside the program, unless it lies in the install prefix's bin
// directory (then the working directory) or VDOS_LOGDIR names a directory.
TEST(LogDirectory, InstalledProgramsAndVdosLogdirDecide) {
  namespace fs = std::filesystem;
  // The process id keeps two runs at the same time out of each other's tree.
  const fs::path root = fs::temp_directory_path() / ("logdir-test-" + std::to_string(getpid()));
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "logs");
  fs::create_directories(root / "door");
  fs::create_symlink(root / "prefix", root / "alias");
  std::ofstream(root / "afile") << "x";
  const std::string bin = (root / "prefix/bin").string();
  const std::string door = (root / "door").string();
  const std::string logs = fs::canonical(root / "logs").string();
  struct Row {
    const char* name;
    std::string programDir;
    std::string installBin;
    const char* setting;
    std::string chosen;
    bool told;
  };
  const std::string missing = (root / "missing").string();
  const std::string aFile = (root / "afile").string();
  const Row rows[] = {
      {"copied into its door directory", door, bin, nullptr, "", false},
      {"installed", bin, bin, nullptr, door, false},
      {"installed, reached through a link", (root / "alias/bin").string(), bin, nullptr, door,
       false},
      {"installed, bin named with a slash", bin, bin + "/", nullptr, door, false},
      {"no install directory compiled in", bin, "", nullptr, "", false},
      {"VDOS_LOGDIR for the installed one", bin, bin, logs.c_str(), logs, false},
      {"VDOS_LOGDIR for a copied one", door, bin, logs.c_str(), logs, false},
      {"VDOS_LOGDIR empty", bin, bin, "", door, false},
      {"VDOS_LOGDIR missing", bin, bin, missing.c_str(), door, true},
      {"VDOS_LOGDIR a file", door, bin, aFile.c_str(), "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reason;
    // door stands in as the working directory in every row, so a result of door means that the
    // working directory was chosen.
    EXPECT_EQ(ChooseLogDirectory(row.programDir, row.installBin, row.setting, door, reason),
              row.chosen);
    // A reason is expected only where the setting cannot be used. The choice then falls back to
    // what the program's own place gives: door for the installed one.
    EXPECT_EQ(!reason.empty(), row.told) << reason;
  }
  std::string reason;
  ChooseLogDirectory(door, bin, aFile.c_str(), door, reason);
  EXPECT_EQ(reason, "VDOS_LOGDIR " + aFile + ": Not a directory");
  fs::remove_all(root);
}

}  // namespace
