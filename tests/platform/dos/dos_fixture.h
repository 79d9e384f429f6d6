// A scratch drive for the DOS view tests: a fresh host directory mapped as T: (its
// own name is a valid 8.3 name, so C:\TMP\... reaches it too), removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"

namespace dostest {

class ScratchDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    startDir_ = buf;
    char tmpl[] = "/tmp/DTXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("VDOS_DRIVE_T", root_.c_str(), 1);
    platform::dos::Reset();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(startDir_.c_str()), 0);
    unsetenv("VDOS_DRIVE_T");
    platform::dos::Reset();
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  void MakeFile(const std::string& rel, const std::string& content = "") const {
    std::ofstream(Host(rel), std::ios::binary) << content;
  }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }
  std::string Content(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // False when the file system keeps no user extended attributes.
  bool SetDosAttrib(const std::string& rel, const std::string& value) const {
    return setxattr(Host(rel).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
  }
  void MakeReadOnly(const std::string& rel) const { chmod(Host(rel).c_str(), 0444); }

  std::string root_;
  std::string startDir_;
};

}  // namespace dostest
