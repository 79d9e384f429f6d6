// The critical-error path: a drive that does not answer a DOS call asks the program's
// handler, whose answer decides whether the call goes on or fails.
#include <gtest/gtest.h>

#include <string>

#include "dos_fixture.h"
#include "platform/dos/critical_error.h"
#include "platform/dos/critical_error_seam.h"
#include "platform/dos/dos.h"

namespace {

using namespace platform;

int gAsked = 0;
uint8_t gAnswer = dos::kCriticalIgnore;

uint8_t Answer() {
  ++gAsked;
  return gAnswer;
}

class CriticalError : public dostest::ScratchDrive {
 protected:
  void SetUp() override {
    ScratchDrive::SetUp();
    MakeDir("SUB");
    MakeFile("SUB/F.TXT", "x");
    gAsked = 0;
    gAnswer = dos::kCriticalIgnore;
  }
  void TearDown() override {
    dos::seams::SetDriveNotReady(nullptr);
    dos::SetCriticalErrorHandler(nullptr);
    ScratchDrive::TearDown();
  }
};

// Each DOS call that reads a drive, run once.
struct DriveCall {
  const char* name;
  uint16_t (*run)();
};
const DriveCall kDriveCalls[] = {
    {"change directory", [] { return dos::ChangeDirectory("T:\\SUB"); }},
    {"current directory",
     [] {
       std::string directory;
       return dos::CurrentDirectory(20, directory);  // T:
     }},
    {"find first",
     [] {
       DosFindData found;
       return dos::FindFirst("T:\\SUB\\F.TXT", 0, found);
     }},
    {"attributes",
     [] {
       uint8_t attributes = 0;
       return dos::GetAttributes("T:\\SUB\\F.TXT", attributes);
     }},
};

TEST_F(CriticalError, EveryDriveCallAsksTheHandlerWhenTheDriveDoesNotAnswer) {
  dos::seams::SetDriveNotReady([] { return true; });
  for (const DriveCall& call : kDriveCalls) {
    SCOPED_TRACE(call.name);
    dos::SetCriticalErrorHandler(nullptr);  // DOS's own answer: fail
    gAsked = 0;
    EXPECT_EQ(call.run(), 83);
    EXPECT_EQ(gAsked, 0);

    dos::SetCriticalErrorHandler(Answer);
    gAnswer = dos::kCriticalFail;
    EXPECT_EQ(call.run(), 83);
    EXPECT_EQ(gAsked, 1);

    gAnswer = dos::kCriticalIgnore;  // the call goes on as if the drive had answered
    EXPECT_EQ(call.run(), kDosOk);
    EXPECT_EQ(gAsked, 2);
  }
}

TEST_F(CriticalError, AnsweringDrivesNeverAskTheHandler) {
  dos::SetCriticalErrorHandler(Answer);
  int calls = 0;
  dos::seams::SetDriveNotReady([&] { return ++calls == 2; });
  for (const DriveCall& call : kDriveCalls) {
    SCOPED_TRACE(call.name);
    EXPECT_EQ(call.run(), kDosOk);
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(gAsked, 1);  // the second call only

  dos::seams::SetDriveNotReady(nullptr);
  for (const DriveCall& call : kDriveCalls) EXPECT_EQ(call.run(), kDosOk);
  EXPECT_EQ(gAsked, 1);
}

TEST_F(CriticalError, InstallingGivesTheHandlerItReplaces) {
  EXPECT_EQ(dos::SetCriticalErrorHandler(Answer), nullptr);
  EXPECT_EQ(dos::SetCriticalErrorHandler(nullptr), &Answer);
}

}  // namespace
