// The debug log: its exact line format on a virtual clock, appending, the 255-character
// cut, silence outside debug mode, and a log that cannot be written.
#include "kit/debug_log.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/exit.h"
#include "kit/session.h"
#include "platform/base/clock.h"
#include "platform/console/seam.h"
#include "support/dos_temp_dir.h"
#include "support/exit_capture.h"

namespace {

using exitcapture::EndCode;

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallClock(&clock_);
    platform::console::ResetConsole();
    kit::ResetKit();
    kit::Session().ProgramDir = dir_.dos();
    kit::Session().DebugMode = true;
  }
  void TearDown() override {
    kit::ResetKit();
    platform::InstallClock(nullptr);
  }

  platform::VirtualClock clock_{{2026, 12, 22, 2, 12, 0, 0, 0}};
  testsupport::DosTempDir dir_;
  exitcapture::ExitCapture capture_;
};

TEST_F(DebugLogTest, WritesOneDatedLinePerCall) {
  kit::DebugLog("GetEnvironment Begin");
  // 1230 milliseconds show up in hundredths, as 01.23 in the second line.
  clock_.Advance(1230);
  kit::DebugLog("GetEnvironment End");

  EXPECT_EQ(dir_.Read("DEBUG001.BVK"),
            " % 12-22-26  12:00:00.00   GetEnvironment Begin\r\n"
            " % 12-22-26  12:00:01.23   GetEnvironment End\r\n");
}

TEST_F(DebugLogTest, AppendsToAnExistingLogOfTheNode) {
  kit::Session().NodeText = "007";
  dir_.Write("DEBUG007.BVK", "earlier run\r\n");

  kit::DebugLog("InitBrovek Begin");

  EXPECT_EQ(dir_.Read("DEBUG007.BVK"),
            "earlier run\r\n % 12-22-26  12:00:00.00   InitBrovek Begin\r\n");
  EXPECT_FALSE(dir_.Exists("DEBUG001.BVK"));
}

TEST_F(DebugLogTest, LinesAreCutTo255Characters) {
  kit::DebugLog(std::string(300, 'x'));

  // The cut counts the 27-character prefix, so 228 of the 300 x's remain (27 + 228 = 255). CR LF
  // follows the cut and is not counted in it.
  const std::string line = " % 12-22-26  12:00:00.00   " + std::string(300, 'x');
  EXPECT_EQ(dir_.Read("DEBUG001.BVK"), line.substr(0, 255) + "\r\n");
}

TEST_F(DebugLogTest, NothingIsWrittenOutsideDebugMode) {
  kit::Session().DebugMode = false;
  kit::DebugLog("InitVideo Begin");
  EXPECT_FALSE(dir_.Exists("DEBUG001.BVK"));
}

TEST_F(DebugLogTest, DateAndTimeTextsPadEveryPart) {
  struct Row {
    platform::WallTime time;
    std::string date;
    std::string debugTime;
  };
  // Single digits gain a zero, and the year keeps its last two digits, so 2000 gives 00.
  const std::vector<Row> rows = {
      {{2026, 1, 2, 5, 3, 4, 5, 6}, "01-02-26", "03:04:05.06"},
      {{2000, 10, 31, 2, 23, 59, 59, 99}, "10-31-00", "23:59:59.99"},
      {{1999, 12, 1, 3, 0, 0, 0, 0}, "12-01-99", "00:00:00.00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    clock_.Set(row.time);
    EXPECT_EQ(kit::DateText(), row.date);
    EXPECT_EQ(kit::DebugTimeText(), row.debugTime);
  }
}

TEST_F(DebugLogTest, ALogThatCannotBeCreatedIsAFatalError) {
  kit::Session().ProgramDir = dir_.dos() + "GONE\\";

  EXPECT_EQ(EndCode([] { kit::DebugLog("InitVideo Begin"); }), 3);  // path not found

  EXPECT_TRUE(kit::Exit().FaultPending);
}

TEST_F(DebugLogTest, AFullDiskIsADiskWriteError) {
  // No byte more fits: the host refuses the write as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);

  const int code = EndCode([] { kit::DebugLog("InitVideo Begin"); });

  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(kit::Exit().FaultPending);
}

// A link planted in the log's place is not followed: its target stays as it was, the
// lines go to standard error, and the sysop is told once.
TEST_F(DebugLogTest, APlantedLinkIsNotFollowed) {
  testsupport::DosTempDir outside;
  outside.Write("target.txt", "untouched\n");
  ASSERT_EQ(symlink(outside.Host("target.txt").c_str(), dir_.Host("DEBUG001.BVK").c_str()), 0);
  // and a dangling one, which a create would follow
  kit::Session().NodeText = "002";
  ASSERT_EQ(symlink(outside.Host("made.txt").c_str(), dir_.Host("DEBUG002.BVK").c_str()), 0);

  testing::internal::CaptureStderr();
  kit::DebugLog("InitVideo Begin");
  kit::Session().NodeText = "001";
  kit::DebugLog("InitVideo End");
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(outside.Read("target.txt"), "untouched\n");
  EXPECT_FALSE(outside.Exists("made.txt"));
  EXPECT_FALSE(kit::Exit().FaultPending);
  EXPECT_NE(err.find(" % 12-22-26  12:00:00.00   InitVideo Begin\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" % 12-22-26  12:00:00.00   InitVideo End\n"), std::string::npos) << err;
  EXPECT_NE(err.find("DEBUG002.BVK is a link, not followed"), std::string::npos) << err;
}

int hookLinesWritten = 0;

// Plays the termination handler, which logs before it reports the fault.
void LoggingHook() {
  kit::DebugLog("Trapexit Begin");
  // Counted after DebugLog returns, so it stays 0 if the nested call ends the hook early.
  ++hookLinesWritten;
}

TEST_F(DebugLogTest, TheHandlersOwnLogLineDoesNotTryTheBrokenLogAgain) {
  kit::Session().ProgramDir = dir_.dos() + "GONE\\";
  hookLinesWritten = 0;
  kit::ExitChain().ExitHook = LoggingHook;
  kit::InstallExitProcedure();

  EXPECT_EQ(EndCode([] { kit::DebugLog("InitVideo Begin"); }), 3);

  EXPECT_EQ(hookLinesWritten, 1);  // the hook ran to its end
}

}  // namespace
