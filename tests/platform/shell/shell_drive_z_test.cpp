// Drive Z: through the DOS view: it lists only the interpreter built beside the
// running program, finds it in any case, and refuses every change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/process.h"
#include "platform/dos/dos.h"

namespace {

using namespace platform;

// The DOS layer keeps state for the whole process, so it is reset before and after each test;
// otherwise a drive mapping or an open handle could reach the next one.
class DriveZ : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::Reset();
    host_ = ProgramHostDirectory() + "/COMMAND.COM";
    ASSERT_TRUE(std::filesystem::exists(host_)) << "the interpreter is built beside the tests";
    size_ = std::filesystem::file_size(host_);
  }
  void TearDown() override {
    // Whatever was tried, the interpreter is untouched.
    EXPECT_EQ(std::filesystem::file_size(host_), size_);
    dos::Reset();
  }
  // The host path that Z:\COMMAND.COM must lead to.
  std::string host_;
  // Taken before the test body runs, then compared with the size a search reports and with the
  // file's size at the end.
  std::uintmax_t size_ = 0;
};

TEST_F(DriveZ, ListsTheInterpreterAlone) {
  DosFindData dta;
  ASSERT_EQ(dos::FindFirst("Z:\\*.*", 0x16, dta), kDosOk);
  EXPECT_EQ(dta.name, "COMMAND.COM");
  EXPECT_EQ(dta.attributes & attr::kReadOnly, attr::kReadOnly);
  EXPECT_EQ(dta.attributes & attr::kDirectory, 0);
  EXPECT_EQ(dta.size, size_);
  EXPECT_EQ(dos::FindNext(dta), kDosNoMoreFiles);
  // The tests' own binary lies in the same host directory and stays out of sight.
  EXPECT_EQ(dos::FindFirst("Z:\\TEST_*.*", 0x16, dta), kDosNoMoreFiles);
  // A plain name that is not there gives kDosFileNotFound, while the wildcard search above ends in
  // kDosNoMoreFiles.
  EXPECT_EQ(dos::FindFirst("Z:\\ANSBATCH", 0, dta), kDosFileNotFound);
}

TEST_F(DriveZ, NamesTheBuiltInterpreterInAnyCase) {
  // The third form has no backslash and so is taken from the drive's current directory, the root;
  // the fourth uses a forward slash.
  for (const char* name :
       {"Z:\\COMMAND.COM", "z:\\command.com", "Z:Command.Com", "Z:/COMMAND.COM"}) {
    SCOPED_TRACE(name);
    std::string host;
    ASSERT_EQ(dos::HostPath(name, host), kDosOk);
    EXPECT_EQ(host, host_);
    uint8_t attributes = 0;
    ASSERT_EQ(dos::GetAttributes(name, attributes), kDosOk);
    EXPECT_EQ(attributes & attr::kReadOnly, attr::kReadOnly);
    DosFindData dta;
    EXPECT_EQ(dos::FindFirst(name, 0, dta), kDosOk);
  }
  std::string full;
  ASSERT_EQ(dos::FullPath("z:\\command.com", full), kDosOk);
  EXPECT_EQ(full, "Z:\\COMMAND.COM");
  // Filled beforehand so that an empty result proves the call wrote it. Drives count from A as 1,
  // so Z is 26.
  std::string dir = "unchanged";
  EXPECT_EQ(dos::CurrentDirectory(26, dir), kDosOk);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(dos::ChangeDirectory("Z:\\"), kDosOk);
}

TEST_F(DriveZ, ReadsButNeverWrites) {
  DosHandle handle = 0;
  ASSERT_EQ(dos::Open("Z:\\COMMAND.COM", openmode::kRead, handle), kDosOk);
  char magic[4] = {};
  uint32_t got = 0;
  ASSERT_EQ(dos::Read(handle, magic, 4, got), kDosOk);
  // The literal is in two pieces because E is a hexadecimal digit: written together, the escape
  // would take it in as well.
  EXPECT_EQ(std::string(magic, got),
            "\x7f"
            "ELF");
  dos::Close(handle);

  struct Attempt {
    const char* what;
    uint16_t result;
  };
  // The calls run here, in the order listed, while the array is being filled; the loop below only
  // compares their results.
  const Attempt attempts[] = {
      {"open for writing", dos::Open("Z:\\COMMAND.COM", openmode::kWrite, handle)},
      {"open read/write", dos::Open("Z:\\COMMAND.COM", openmode::kReadWrite, handle)},
      {"create over it", dos::Create("Z:\\COMMAND.COM", 0, handle)},
      {"create a new file", dos::Create("Z:\\NEW.TXT", 0, handle)},
      {"create new", dos::CreateNew("Z:\\NEW.TXT", 0, handle)},
      {"delete", dos::Delete("Z:\\COMMAND.COM")},
      {"rename", dos::Rename("Z:\\COMMAND.COM", "Z:\\OTHER.COM")},
      {"make a directory", dos::MakeDirectory("Z:\\DIR")},
      {"remove the root", dos::RemoveDirectory("Z:\\")},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    EXPECT_EQ(a.result, kDosAccessDenied);
  }
  std::string unique;
  EXPECT_NE(dos::CreateUnique("Z:\\", 0, unique, handle), kDosOk);
  // A missing directory gives a path error, both when changing to it and when searching inside it.
  EXPECT_EQ(dos::ChangeDirectory("Z:\\SUB"), kDosPathNotFound);
  DosFindData dta;
  EXPECT_EQ(dos::FindFirst("Z:\\SUB\\*.*", 0, dta), kDosPathNotFound);
}

TEST_F(DriveZ, AMappedZDriveIsAnOrdinaryDrive) {
  const std::string root = std::filesystem::temp_directory_path() / "ZDRIVE_T";
  std::filesystem::create_directories(root);
  setenv("VDOS_DRIVE_Z", root.c_str(), 1);
  // The reset must follow setenv for the new mapping to be used.
  dos::Reset();
  DosHandle handle = 0;
  EXPECT_EQ(dos::Create("Z:\\NEW.TXT", 0, handle), kDosOk);
  dos::Close(handle);
  DosFindData dta;
  // A mapped directory takes the place of the built-in drive, so the interpreter is no longer
  // found there.
  EXPECT_EQ(dos::FindFirst("Z:\\COMMAND.COM", 0, dta), kDosFileNotFound);
  // The variable belongs to the process, so it is removed before TearDown resets the layer, and
  // later tests get the built-in drive back.
  unsetenv("VDOS_DRIVE_Z");
  std::filesystem::remove_all(root);
}

}  // namespace
