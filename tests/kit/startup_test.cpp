// The kit's start-up: the command-line switches, the environment, InitBrovek's start
// values and the debug log of a whole start-up, on a virtual clock and a test machine.
#include "kit/startup.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/exit.h"
#include "kit/host_detect.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/watchdog.h"
#include "kit/windows.h"
#include "platform/base/clock.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/dos/dos.h"
#include "platform/memory/memory.h"
#include "support/dos_temp_dir.h"
#include "support/exit_capture.h"
#include "support/machine_responder.h"
#include "support/screen_rows.h"

namespace {

using exitcapture::EndCode;
using testsupport::ScreenRow;

// The process's arguments as if the program had been started with them.
void StartWith(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken after the list is complete. Adding a string later could move the others
  // and leave earlier pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  platform::InitProcess(static_cast<int>(argv.size()), argv.data());
}

// Environment variables, arguments, clock and kit state belong to the whole process, so SetUp puts
// them into a known state and TearDown undoes them for the next test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values from the shell that runs the tests would otherwise reach GetEnvironment and change
    // the outcome.
    for (const char* name : kVariables) unsetenv(name);
    platform::dos::Reset();
    platform::InstallClock(&clock_);
    platform::console::ResetConsole();
    platform::console::ClearScreen();
    kit::ResetKit();
    // The tests look for the debug logs in dir_, so the program directory has to point there.
    kit::Session().ProgramDir = dir_.dos();
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    platform::dos::Reset();
    platform::InitProcess(0, nullptr);
    kit::ResetKit();
    platform::InstallClock(nullptr);
  }

  // An empty optional removes the variable, while an empty string sets it to nothing; the
  // environment cases cover both. The DOS layer is reset after each change, as in SetUp and
  // TearDown, before the kit reads the variable.
  static void SetEnv(const char* name, std::optional<std::string> value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
    platform::dos::Reset();
  }

  // SetUp and TearDown both clear this list. A variable that a new test sets belongs here too, or
  // it would leak into the tests after it.
  static constexpr const char* kVariables[] = {"BV_DEBUG", "OUTBUFF", "RASEM"};

  platform::VirtualClock clock_{{2026, 12, 22, 2, 12, 0, 0, 0}};
  testsupport::DosTempDir dir_;
  testsupport::MachineResponder machine_;
  // Takes a reference to machine_ and therefore stands after it: members are built in this order
  // and destroyed in reverse, so the machine outlives its use here.
  testsupport::ScopedResponder responder_{machine_};
  exitcapture::ExitCapture capture_;
};

// One command line, without the program name, and the session values expected once all its
// arguments have been read.
struct SwitchCase {
  std::vector<std::string> arguments;
  std::string nodeText;
  bool debugMode;
};

// The node number is padded to three digits, so 5 gives 005, but a longer one keeps its first
// three, so 0005 gives 000. A bare /N leaves the text empty, and the later of two switches wins.
// The debug switch counts in all capitals or all small letters, not in mixed case.
TEST_F(StartupTest, CommandLineSwitches) {
  const std::vector<SwitchCase> cases = {
      {{"/N5"}, "005", false},
      {{"/n12"}, "012", false},
      {{"/N123"}, "123", false},
      {{"/N0005"}, "000", false},
      {{"/N"}, "", false},
      {{"/N5", "/N7"}, "007", false},
      {{"/DEBUG"}, "001", true},
      {{"/debug"}, "001", true},
      {{"/Debug"}, "001", false},
      {{"C:\\BBS\\NODE1", "-N5", "N5", "/X"}, "001", false},
      {{"C:\\BBS\\NODE1", "/N2", "/debug"}, "002", true},
  };
  for (const SwitchCase& c : cases) {
    std::string name;
    for (const std::string& argument : c.arguments) name += argument + " ";
    SCOPED_TRACE(name);
    StartWith("ansdoor", c.arguments);
    kit::ResetKit();
    // The last pass asks for an index one past the arguments, which has to leave the session
    // unchanged. Unlike KitStartup, this loop also hands over the first argument.
    for (std::size_t i = 1; i <= c.arguments.size() + 1; ++i) kit::GetThisNode(i);
    EXPECT_EQ(kit::Session().NodeText, c.nodeText);
    // Every case that sets a node does it by /N: a drop file's node line then stays unused.
    EXPECT_EQ(kit::Session().NodeFromSwitch, c.nodeText != "001");
    EXPECT_EQ(kit::Session().DebugMode, c.debugMode);
    EXPECT_EQ(kit::Session().DorinfoNode, "1");
  }
}

// Reading /DEBUG writes nothing by itself. The first line comes with /N7, after the node text has
// changed, so it lands in the file for 007 and none is made for 001.
TEST_F(StartupTest, ANodeSwitchAfterDebugIsLoggedUnderTheNewNode) {
  StartWith("ansdoor", {"/DEBUG", "/N7"});
  kit::GetThisNode(1);
  kit::GetThisNode(2);
  EXPECT_EQ(dir_.Read("DEBUG007.BVK"), " % 12-22-26  12:00:00.00   GetThisNode = 007\r\n");
  EXPECT_FALSE(dir_.Exists("DEBUG001.BVK"));
}

struct EnvCase {
  std::optional<std::string> bvDebug;
  std::optional<std::string> outBuff;
  bool debugMode;
  bool outBuffOn;
};

TEST_F(StartupTest, DebugAndOutputBufferFromTheEnvironment) {
  const std::vector<EnvCase> cases = {
      {std::nullopt, std::nullopt, false, false},
      {"on", "On", true, true},
      {"ON", "on", true, true},
      {"off", "ONE", false, false},
      {"ONX", "", false, false},
      {"", "OFF", false, false},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE("BV_DEBUG=" + c.bvDebug.value_or("(unset)") +
                 " OUTBUFF=" + c.outBuff.value_or("(unset)"));
    SetEnv("BV_DEBUG", c.bvDebug);
    SetEnv("OUTBUFF", c.outBuff);
    // Both flags start opposite to what some rows expect. OutBuffOn has to be cleared by
    // GetEnvironment when the variable is missing or is anything but "on" in some mix of cases;
    // "ONE" does not count.
    kit::Session().DebugMode = false;
    kit::Session().OutBuffOn = true;
    kit::GetEnvironment();
    EXPECT_EQ(kit::Session().DebugMode, c.debugMode);
    EXPECT_EQ(kit::Session().OutBuffOn, c.outBuffOn);
    EXPECT_EQ(kit::Session().SemaphoreDir, "");
  }
}

// The switch is read before the environment, and "off" there must not undo it: the variable can
// turn debugging on but not off.
TEST_F(StartupTest, TheDebugSwitchSurvivesTheEnvironment) {
  SetEnv("BV_DEBUG", "off");
  StartWith("ansdoor", {"/DEBUG"});
  kit::GetThisNode(1);
  kit::GetEnvironment();
  EXPECT_TRUE(kit::Session().DebugMode);
}

// The Begin line is in the log although debugging is off until GetEnvironment reads BV_DEBUG, so
// the variable has to be read before the first trace line is written.
TEST_F(StartupTest, GetEnvironmentTracesItself) {
  SetEnv("BV_DEBUG", "ON");
  kit::GetEnvironment();
  EXPECT_EQ(dir_.Read("DEBUG001.BVK"),
            " % 12-22-26  12:00:00.00   GetEnvironment Begin\r\n"
            " % 12-22-26  12:00:00.00   GetEnvironment End\r\n");
}

TEST_F(StartupTest, SemaphoreDirectoryGetsOneBackslash) {
  std::string withoutSlash = dir_.dos();
  // The directory name ends in a backslash. The loop tries it with and without, and both must give
  // the same stored path, neither doubled nor missing.
  withoutSlash.pop_back();
  for (const std::string& rasem : {dir_.dos(), withoutSlash}) {
    SCOPED_TRACE(rasem);
    SetEnv("RASEM", rasem);
    kit::GetEnvironment();
    EXPECT_EQ(kit::Session().SemaphoreDir, dir_.dos());
  }
}

TEST_F(StartupTest, AMissingSemaphoreDirectoryEndsWithReason6) {
  SetEnv("RASEM", dir_.dos() + "NOSUCH");

  EXPECT_EQ(EndCode([] { kit::GetEnvironment(); }), 6);

  EXPECT_EQ(ScreenRow(1), "A Directory Change error has occured trying to locate");
  // The path is shown as it was given, without the backslash that a directory which exists would
  // get.
  EXPECT_EQ(ScreenRow(2), dir_.dos() + "NOSUCH");
}

TEST_F(StartupTest, KitStartupSetsEveryStartValue) {
  dir_.Write("ansdoor", "");
  StartWith(dir_.Host("ansdoor"), {"C:\\BBS", "/N7"});
  kit::DoorSession& s = kit::Session();
  // This also replaces the ProgramDir from SetUp, so the directory checked after the start-up must
  // have been set by KitStartup.
  s = kit::DoorSession{};
  // Values a previous run could have left behind.
  s.TimeLeft = 60;
  s.ScreenLength = 50;
  s.LocalMode = false;
  s.AnsiGraphics = true;
  s.StatusBarOn = true;
  s.ProgramName = "Something";
  s.BbsName = "OLD BBS";
  s.ExitPath = "C:\\OLD\\";
  s.KeepPortOpen = false;
  s.UseDoorSys = true;
  s.LogBaseName = "OOPS";
  s.Ra200Mode = true;
  s.MultiNode = true;
  s.ComPort = 3;
  // These two live outside the session, so the assignment above does not touch them and they are
  // spoiled separately.
  kit::Windows().ExplodeDelay = 0;
  kit::Host().RecordFileMode = 0;

  kit::KitStartup();

  EXPECT_EQ(s.ProgramDir, dir_.dos());
  EXPECT_EQ(s.NodeText, "007");
  EXPECT_EQ(s.DorinfoNode, "1");
  EXPECT_FALSE(s.DebugMode);
  EXPECT_EQ(s.LogBaseName, "ERROR");
  EXPECT_EQ(s.TimeLeft, 5);
  EXPECT_EQ(s.ScreenLength, 24);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_FALSE(s.AnsiGraphics);
  EXPECT_FALSE(s.StatusBarOn);
  EXPECT_EQ(s.ProgramName, "");
  EXPECT_EQ(s.BbsName, "");
  EXPECT_EQ(s.ExitPath, "");
  EXPECT_TRUE(s.KeepPortOpen);
  EXPECT_FALSE(s.UseDoorSys);
  EXPECT_TRUE(s.ForceDorinfo1);
  EXPECT_TRUE(s.ReadExitInfo);
  EXPECT_TRUE(s.ShowSysopInfo);
  EXPECT_FALSE(s.Ra200Mode);
  EXPECT_FALSE(s.MultiNode);
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_EQ(s.StartDate, "12-22-26");
  EXPECT_EQ(s.StartTime, "12:00:00");
  EXPECT_EQ(s.OsText, "DOS V5.0");
  EXPECT_EQ(s.DosMajorVersion, 5);
  EXPECT_EQ(kit::Windows().ExplodeDelay, 100);
  EXPECT_EQ(kit::Host().RecordFileMode, 0x42);
  EXPECT_EQ(kit::Watchdog().IdleHook, kit::GiveUpTimeSlice);

  // Not in debug mode: no notice, no wait, no debug file at all.
  EXPECT_EQ(ScreenRow(1), "");
  EXPECT_EQ(clock_.TotalDelayedMs(), 0u);
  EXPECT_FALSE(dir_.Exists("DEBUG007.BVK"));
  EXPECT_FALSE(dir_.Exists("DEBUG001.BVK"));

  // The kit's exit procedure is in force and calls the hook.
  static int hookCalls = 0;
  // The hook lambda captures nothing and can reach the counter because it is static. A static is
  // initialised once per process, so a repeated test needs this reset.
  hookCalls = 0;
  kit::ExitChain().ExitHook = [] { ++hookCalls; };
  EXPECT_EQ(EndCode([] { kit::Halt(0); }), 0);
  EXPECT_EQ(hookCalls, 1);
}

TEST_F(StartupTest, KitStartupInDebugModeLogsEveryStepAndShowsTheNotice) {
  dir_.Write("ansdoor", "");
  SetEnv("BV_DEBUG", "on");
  // The empty first argument stands in the place of the drop-file directory, so that /N7 comes
  // second and is read as a switch.
  StartWith(dir_.Host("ansdoor"), {"", "/N7"});

  kit::KitStartup();

  EXPECT_EQ(ScreenRow(1), "Debugging Log enabled - DEBUG007.BVK");
  EXPECT_EQ(*platform::memory::At(0xB800, 1), 0x0F);  // white on black
  EXPECT_EQ(clock_.TotalDelayedMs(), 2000u);

  const std::string log = dir_.Read("DEBUG007.BVK");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. GetEnvironment heading the file for 007 means the node switch was read before the
  // environment.
  EXPECT_EQ(log.rfind(" % 12-22-26  12:00:00.00   GetEnvironment Begin\r\n", 0), 0u);
  const std::string last = "   Brovek Unit Initialization Complete\r\n";
  // Without this check a shorter log would make the unsigned subtraction below wrap around, and
  // substr would throw instead of failing the test.
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  // The notice waited two seconds before InitBrovek's last line.
  EXPECT_NE(log.find(" % 12-22-26  12:00:02.00   InitBrovek End\r\n"), std::string::npos);
  // Each search starts where the previous step was found, so the steps must appear in this order
  // and not merely somewhere in the log.
  std::size_t at = 0;
  for (const char* step : {"GetEnvironment End", "InitVideo Begin", "InitVideo End",
                           "InitBrovek Begin", "InitBrovek End"}) {
    SCOPED_TRACE(step);
    const std::size_t found = log.find(std::string("   ") + step + "\r\n", at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  EXPECT_FALSE(dir_.Exists("DEBUG001.BVK"));
}

TEST_F(StartupTest, TheDebugSwitchAloneGivesADebugLog) {
  dir_.Write("ansdoor", "");
  StartWith(dir_.Host("ansdoor"), {"", "/DEBUG"});

  kit::KitStartup();

  EXPECT_TRUE(kit::Session().DebugMode);
  EXPECT_NE(dir_.Read("DEBUG001.BVK").find("   InitBrovek Begin\r\n"), std::string::npos);
}

// The first argument is the drop-file directory, whatever it looks like.
TEST_F(StartupTest, TheFirstArgumentIsNeverASwitch) {
  dir_.Write("ansdoor", "");
  // "/nodes/1" is a path that begins like the /n switch. The other two are real switches that
  // would take effect in second place.
  for (const char* first : {"/nodes/1", "/DEBUG", "/N5"}) {
    SCOPED_TRACE(first);
    StartWith(dir_.Host("ansdoor"), {first});
    kit::KitStartup();
    EXPECT_EQ(kit::Session().NodeText, "001");
    EXPECT_FALSE(kit::Session().DebugMode);
  }
  EXPECT_FALSE(dir_.Exists("DEBUG001.BVK"));
}

}  // namespace
