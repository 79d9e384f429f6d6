// Region locks between open files, the background wait that wakes the idle wait, files
// of the program's own that refuse a planted link, the mode of new directories and the
// read-only drive test.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dos_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/idle.h"
#include "platform/dos/dos.h"

namespace {

using namespace platform;
using dos::LockWait;
using dostest::ScratchDrive;

class DosLocks : public ScratchDrive {
 protected:
  void SetUp() override {
    ScratchDrive::SetUp();
    MakeFile("USERS.DAT", std::string(100, 'x'));
    ASSERT_EQ(dos::Open("T:\\USERS.DAT", openmode::kReadWrite, first_), kDosOk);
    ASSERT_EQ(dos::Open("T:\\USERS.DAT", openmode::kReadWrite, second_), kDosOk);
  }
  void TearDown() override {
    dos::Close(first_);
    dos::Close(second_);
    ScratchDrive::TearDown();
  }
  // Waits on the host clock (bounded) until the idle wait is woken; true when it was.
  static bool WokenWithin(uint64_t ms) { return idle::WaitForInput(TheClock().MonotonicMs() + ms); }

  DosHandle first_ = 0;
  DosHandle second_ = 0;
};

TEST_F(DosLocks, AHeldRegionBarsEveryOtherOpenOfTheFile) {
  ASSERT_EQ(dos::LockRegion(first_, 10, 20, LockWait::kNo), kDosOk);
  const struct {
    uint32_t offset;
    uint32_t length;
    uint16_t result;
  } rows[] = {{10, 20, kDosLockViolation},
              {29, 5, kDosLockViolation},
              {0, 11, kDosLockViolation},
              {30, 10, kDosOk},
              {0, 10, kDosOk}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.length));
    EXPECT_EQ(dos::LockRegion(second_, row.offset, row.length, LockWait::kNo), row.result);
    if (row.result == kDosOk) {
      EXPECT_EQ(dos::UnlockRegion(second_, row.offset, row.length), kDosOk);
    }
  }
  // A duplicate shares the open file and so the lock; closing another open of the same
  // file (as a child's copy or a second reader would) does not drop it.
  DosHandle copy = 0;
  ASSERT_EQ(dos::Duplicate(first_, copy), kDosOk);
  EXPECT_EQ(dos::LockRegion(copy, 10, 20, LockWait::kNo), kDosOk);
  ASSERT_EQ(dos::Close(copy), kDosOk);
  DosHandle third = 0;
  ASSERT_EQ(dos::Open("T:\\USERS.DAT", openmode::kRead, third), kDosOk);
  ASSERT_EQ(dos::Close(third), kDosOk);
  EXPECT_EQ(dos::LockRegion(second_, 15, 1, LockWait::kNo), kDosLockViolation);
  ASSERT_EQ(dos::UnlockRegion(first_, 10, 20), kDosOk);
  EXPECT_EQ(dos::LockRegion(second_, 15, 1, LockWait::kNo), kDosOk);
  EXPECT_EQ(dos::LockRegion(first_, 0, 0, LockWait::kNo), kDosInvalidFunction);
  EXPECT_EQ(dos::LockRegion(99, 0, 1, LockWait::kNo), kDosInvalidHandle);
}

TEST_F(DosLocks, BackgroundWaitWakesTheIdleWaitOnceTheRegionIsTaken) {
  ASSERT_EQ(dos::LockRegion(first_, 0, 1, LockWait::kNo), kDosOk);
  EXPECT_EQ(dos::LockRegion(second_, 0, 1, LockWait::kBackground), kDosLockViolation);
  EXPECT_FALSE(WokenWithin(50));  // nothing to wake for while the region is held
  EXPECT_EQ(dos::LockRegion(second_, 0, 1, LockWait::kBackground), kDosLockViolation);
  ASSERT_EQ(dos::UnlockRegion(first_, 0, 1), kDosOk);
  EXPECT_TRUE(WokenWithin(10000));
  EXPECT_EQ(dos::LockRegion(second_, 0, 1, LockWait::kBackground), kDosOk);
  EXPECT_EQ(dos::LockRegion(first_, 0, 1, LockWait::kNo), kDosLockViolation);
  ASSERT_EQ(dos::UnlockRegion(second_, 0, 1), kDosOk);
  EXPECT_EQ(dos::LockRegion(first_, 0, 1, LockWait::kNo), kDosOk);
}

TEST_F(DosLocks, ClosingAWaitingHandleLeavesNoLockBehind) {
  DosHandle third = 0;
  ASSERT_EQ(dos::Duplicate(second_, third), kDosOk);  // the open file outlives the handle
  ASSERT_EQ(dos::LockRegion(first_, 0, 1, LockWait::kNo), kDosOk);
  EXPECT_EQ(dos::LockRegion(second_, 0, 1, LockWait::kBackground), kDosLockViolation);
  ASSERT_EQ(dos::Close(second_), kDosOk);
  ASSERT_EQ(dos::UnlockRegion(first_, 0, 1), kDosOk);
  // The abandoned wait may take the region for a moment, then gives it back.
  uint16_t result = dos::LockRegion(first_, 0, 1, LockWait::kBackground);
  while (result == kDosLockViolation && WokenWithin(10000)) {
    result = dos::LockRegion(first_, 0, 1, LockWait::kBackground);
  }
  EXPECT_EQ(result, kDosOk);
  dos::Close(third);
}

class DosOwnFiles : public ScratchDrive {};

TEST_F(DosOwnFiles, PlantedLinksAreRefusedAndTheirTargetsKept) {
  MakeFile("TARGET.DAT", "precious");
  ASSERT_EQ(symlink(Host("TARGET.DAT").c_str(), Host("ANSWER.BEW").c_str()), 0);
  ASSERT_EQ(symlink(Host("NOWHERE.DAT").c_str(), Host("DANGLING.BEW").c_str()), 0);
  DosHandle h = 0;
  EXPECT_EQ(dos::CreateNoLink("T:\\ANSWER.BEW", 0, h), kDosAccessDenied);
  EXPECT_EQ(dos::OpenNoLink("T:\\ANSWER.BEW", openmode::kWrite, h), kDosAccessDenied);
  EXPECT_EQ(dos::OpenNoLink("T:\\answer.bew", openmode::kRead, h), kDosAccessDenied);
  EXPECT_EQ(dos::CreateNoLink("T:\\DANGLING.BEW", 0, h), kDosAccessDenied);
  EXPECT_FALSE(Exists("NOWHERE.DAT"));
  EXPECT_EQ(Content("TARGET.DAT"), "precious");
  // A plain file is created, truncated and opened as ever.
  MakeFile("PLAIN.BEW", "old");
  ASSERT_EQ(dos::CreateNoLink("T:\\PLAIN.BEW", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_EQ(Content("PLAIN.BEW"), "");
  ASSERT_EQ(dos::OpenNoLink("T:\\PLAIN.BEW", openmode::kReadWrite, h), kDosOk);
  dos::Close(h);
  ASSERT_EQ(dos::CreateNoLink("T:\\NEW.BEW", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_EQ(dos::OpenNoLink("T:\\NONE.BEW", openmode::kRead, h), kDosFileNotFound);
  // The ordinary services still follow links, as DOS programs on this host expect.
  ASSERT_EQ(dos::Open("T:\\ANSWER.BEW", openmode::kRead, h), kDosOk);
  dos::Close(h);
}

TEST_F(DosOwnFiles, NewDirectoriesGiveOthersNoAccess) {
  const struct {
    mode_t umask;
    mode_t mode;
  } rows[] = {{022, 0750}, {077, 0700}, {002, 0770}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.umask);
    const mode_t saved = umask(row.umask);
    const std::string name = "ANSW" + std::to_string(row.umask);
    EXPECT_EQ(dos::MakeDirectory("T:\\" + name), kDosOk);
    umask(saved);
    struct stat st {};
    ASSERT_EQ(stat(Host(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
  }
}

TEST_F(DosOwnFiles, TheInterpretersDriveIsReadOnly) {
  bool readOnly = false;
  ASSERT_EQ(dos::IsReadOnlyDrive(26, readOnly), kDosOk);
  EXPECT_TRUE(readOnly);
  ASSERT_EQ(dos::IsReadOnlyDrive(20, readOnly), kDosOk);  // T:
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(dos::IsReadOnlyDrive(17, readOnly), kDosInvalidDrive);  // Q: is not mapped
}

}  // namespace
