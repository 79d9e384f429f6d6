// The DOS environment: the host's, names in upper case, COMSPEC and a DOS-form PATH.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/dos/dos.h"

namespace {

using namespace platform;

class DosEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "COMSPEC", "TMP", "TEMP"}) {
      const char* value = getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    unsetenv("dos_env_probe");
    dos::Reset();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DosEnvironment, AddsComspecAndDosFormPath) {
  unsetenv("COMSPEC");
  setenv("PATH", "/usr/bin:/bin", 1);
  dos::Reset();
  EXPECT_EQ(dos::GetEnv("COMSPEC"), "Z:\\COMMAND.COM");
  EXPECT_EQ(dos::GetEnv("PATH"), "C:\\usr\\bin;C:\\bin");
  EXPECT_EQ(dos::GetEnv("path"), "C:\\usr\\bin;C:\\bin");
  const auto& env = dos::Environment();
  EXPECT_EQ(std::count(env.begin(), env.end(), "COMSPEC=Z:\\COMMAND.COM"), 1);
}

TEST_F(DosEnvironment, KeepsWhatTheHostSets) {
  setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
  // Five entries, one of them empty and one relative; only the three absolute ones come through.
  setenv("PATH", "/usr/local/bin::relative:/home/x/.local/bin:/bin", 1);
  setenv("dos_env_probe", "Mixed Value", 1);
  dos::Reset();
  EXPECT_EQ(dos::GetEnv("ComSpec"), "C:\\DOS\\COMMAND.COM");
  // A relative entry is left out; names that are no 8.3 names keep their host spelling.
  EXPECT_EQ(dos::GetEnv("PATH"), "C:\\usr\\local\\bin;C:\\home\\x\\.local\\bin;C:\\bin");
  const auto& env = dos::Environment();
  // Only the name is put in upper case; the value keeps its spelling.
  EXPECT_NE(std::find(env.begin(), env.end(), "DOS_ENV_PROBE=Mixed Value"), env.end());
  EXPECT_EQ(dos::GetEnv("DOS_ENV_PROBE"), "Mixed Value");
  EXPECT_EQ(dos::GetEnv("NO_SUCH_VARIABLE_HERE"), "");
}

// TMP and TEMP name the swap file's directory: a host path reads in DOS form, as PATH
// does; a DOS one, or one no drive reaches, stays as it is.
TEST_F(DosEnvironment, TmpAndTempInHostFormReadInDosForm) {
  struct Row {
    const char* tmp;
    const char* temp;
    std::string dosTmp;
    std::string dosTemp;
  };
  const Row rows[] = {
      {"/tmp", "/var/tmp", "C:\\TMP", "C:\\VAR\\TMP"},
      {"D:\\SWAP", "relative/dir", "D:\\SWAP", "relative/dir"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tmp);
    setenv("TMP", row.tmp, 1);
    setenv("temp", row.temp, 1);
    unsetenv("TEMP");
    dos::Reset();
    EXPECT_EQ(dos::GetEnv("TMP"), row.dosTmp);
    EXPECT_EQ(dos::GetEnv("TEMP"), row.dosTemp);
    unsetenv("temp");
  }
}

TEST_F(DosEnvironment, VersionIsDosFive) {
  EXPECT_EQ(dos::kVersionMajor, 5);
  EXPECT_EQ(dos::kVersionMinor, 0);
}

}  // namespace
