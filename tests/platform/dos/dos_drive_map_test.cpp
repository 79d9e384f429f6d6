// A working directory that 8.3 names cannot reach, as on many Linux BBSes
// ("/home/sysop/bbs-doors/vacation"), still works: the drive a sysop mapped names it, or
// it becomes a drive of its own.
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

class DosDriveMap : public dostest::ScratchDrive {
 protected:
  void EnterLongDirectory() {
    std::filesystem::create_directories(Host("bbs-doors/vacation mail"));
    ASSERT_EQ(chdir(Host("bbs-doors/vacation mail").c_str()), 0);
  }
};

TEST_F(DosDriveMap, AnUnnameableWorkingDirectoryBecomesTheCurrentDrive) {
  EnterLongDirectory();
  platform::dos::Reset();
  const uint8_t drive = platform::dos::CurrentDrive();
  EXPECT_NE(drive, 'C' - 'A');
  EXPECT_NE(drive, 'T' - 'A');  // T: is the sysop's and does not name it either
  std::string full;
  ASSERT_EQ(platform::dos::FullPath("users.dat", full), platform::kDosOk);
  EXPECT_EQ(full, std::string(1, static_cast<char>('A' + drive)) + ":\\USERS.DAT");

  platform::DosHandle handle = 0;
  ASSERT_EQ(platform::dos::Create("users.dat", 0, handle), platform::kDosOk);
  ASSERT_EQ(platform::dos::Close(handle), platform::kDosOk);
  EXPECT_TRUE(std::filesystem::exists(Host("bbs-doors/vacation mail/users.dat")));
  ASSERT_EQ(platform::dos::MakeDirectory("answ0001"), platform::kDosOk);
  EXPECT_TRUE(std::filesystem::is_directory(Host("bbs-doors/vacation mail/answ0001")));

  // Changing into a sub-directory and back stays on that drive.
  ASSERT_EQ(platform::dos::ChangeDirectory("answ0001"), platform::kDosOk);
  ASSERT_EQ(platform::dos::ChangeDirectory(".."), platform::kDosOk);
  std::string current;
  ASSERT_EQ(platform::dos::CurrentDirectory(0, current), platform::kDosOk);
  EXPECT_EQ(current, "");
}

TEST_F(DosDriveMap, AMappedDriveThatNamesItIsUsed) {
  std::filesystem::create_directories(Host("bbs-doors/VACATION"));
  setenv("VDOS_DRIVE_E", Host("bbs-doors").c_str(), 1);
  ASSERT_EQ(chdir(Host("bbs-doors/VACATION").c_str()), 0);
  platform::dos::Reset();
  EXPECT_EQ(platform::dos::CurrentDrive(), 'E' - 'A');
  std::string current;
  ASSERT_EQ(platform::dos::CurrentDirectory(0, current), platform::kDosOk);
  EXPECT_EQ(current, "VACATION");
  unsetenv("VDOS_DRIVE_E");
}

TEST_F(DosDriveMap, ANameableWorkingDirectoryStaysOnC) {
  std::filesystem::create_directories(Host("DOORS/VACATION"));
  ASSERT_EQ(chdir(Host("DOORS/VACATION").c_str()), 0);
  platform::dos::Reset();
  EXPECT_EQ(platform::dos::CurrentDrive(), 'C' - 'A');
}

}  // namespace
