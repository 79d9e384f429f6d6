// What the sysop is told and where: whether a drop file not read yet may still put the
// caller on the door's own terminal, and the host's reasons against a path.
#include "platform/base/diagnostics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/caller_streams.h"

namespace {

using namespace platform;

class SavedCom1 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = getenv("VDOS_COM1")) saved_ = value;
    caller_streams::Reset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("VDOS_COM1", saved_->c_str(), 1);
    } else {
      unsetenv("VDOS_COM1");
    }
    caller_streams::Reset();
  }
  std::optional<std::string> saved_;
};

// Only a DOOR32.SYS may put the caller there, and only while COM1's line is the drop
// file's: any other VDOS_COM1 names the line itself.
TEST_F(SavedCom1, OnlyADropFileLineCanStillPutTheCallerOnTheTerminal) {
  struct Row {
    const char* com1;  // null: unset
    bool mayPut;
  };
  const Row rows[] = {
      {nullptr, true},           {"dropfile", true},
      {"dropfile,utf8", true},   {"dropfile,iac", true},
      {"stdio", false},          {"fd:3", false},
      {"tty:/dev/ttyS0", false}, {"connect:2323,telnet", false},
      {"dropfiles", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.com1 == nullptr ? "unset" : row.com1);
    if (row.com1 == nullptr) {
      unsetenv("VDOS_COM1");
    } else {
      setenv("VDOS_COM1", row.com1, 1);
    }
    caller_streams::AwaitDropFile();
    EXPECT_EQ(DropFileMayPutCallerOnStandardStreams(), row.mayPut);
    // Once it is read (or the program ends without one) nothing is held back.
    caller_streams::DropFileRead();
    EXPECT_FALSE(DropFileMayPutCallerOnStandardStreams());
  }
}

std::vector<std::string> gFirst;
std::vector<std::string> gSecond;
void First(std::string_view message) {
  gFirst.emplace_back(message);
}
void Second(std::string_view message) {
  gSecond.emplace_back(message);
}
void Drop(std::string_view) {}

// Lines that came while no sink was set go to the next sink, told ones first, and to no
// later one: a debug log opened after a test's sink never shows that test's lines.
TEST(DiagnosticSink, LinesKeptWithoutASinkReachTheNextSinkOnly) {
  SetDiagnosticSink(Drop);  // whatever earlier tests left waiting
  SetDiagnosticSink(nullptr);
  gFirst.clear();
  gSecond.clear();

  Note("noted before");
  Tell("told before");
  SetDiagnosticSink(First);
  Tell("told while set");
  EXPECT_EQ(gFirst, (std::vector<std::string>{"told before", "noted before", "told while set"}));

  SetDiagnosticSink(Second);
  EXPECT_TRUE(gSecond.empty());
  SetDiagnosticSink(nullptr);
  Note("noted between");
  SetDiagnosticSink(Second);
  EXPECT_EQ(gSecond, (std::vector<std::string>{"noted between"}));
  SetDiagnosticSink(nullptr);
  EXPECT_EQ(gFirst.size(), 3u);
}

TEST(HostReason, NamesWhatTheHostSays) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("reason-test-" + std::to_string(getpid()));
  fs::create_directories(root / "dir");
  std::ofstream(root / "file") << "x";
  fs::create_symlink(root / "file", root / "link");
  const std::string dir = (root / "dir").string();
  const std::string file = (root / "file").string();
  const std::string missing = (root / "missing").string();
  struct Row {
    std::string path;
    HostUse use;
    std::string reason;
  };
  const Row rows[] = {
      {dir, HostUse::kEnterDirectory, ""},
      {file, HostUse::kEnterDirectory, "Not a directory"},
      {missing, HostUse::kEnterDirectory, "No such file or directory"},
      {file + "/below", HostUse::kEnterDirectory, "Not a directory"},
      {file, HostUse::kReadWriteFile, ""},
      {file, HostUse::kReadFile, ""},
      {dir, HostUse::kReadWriteFile, "Is a directory"},
      {missing, HostUse::kReadFile, "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(HostReason(row.path, row.use), row.reason);
  }
  EXPECT_TRUE(HostIsFile(file));
  EXPECT_FALSE(HostIsFile(dir));
  EXPECT_TRUE(HostIsLink((root / "link").string()));
  EXPECT_FALSE(HostIsLink(file));
  // Asking changed nothing.
  EXPECT_EQ(fs::file_size(file), 1u);
  fs::remove_all(root);
}

}  // namespace
