// The real ansdoor in a drop directory as Synchronet and WWIV leave it, with their own
// drop files (tests/data/dropfiles): Synchronet's DORINFO1.DEF with its 903-byte
// EXITINFO.BBS, an earlier caller's DOOR32.SYS beside this caller's DOOR.SYS, and WWIV's
// whole directory of drop files written at once. A scripted caller on a socket pair; the
// local screen is in memory only and the program's own waits are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

using testsupport::kMenuPrompt;

std::string Sample(const std::string& bbs, const std::string& name) {
  std::ifstream in(std::string(ANS_SOURCE_DIR) + "/tests/data/dropfiles/" + bbs + "/" + name,
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// How many times text stands in all.
std::size_t Count(const std::string& all, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
    ++count;
  }
  return count;
}

class AnsdoorBbsDropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers(
        {{"Test Caller", 0, 1, 'z'}, {"First Caller", 0, 1, 'z'}, {"John Doe", 0, 1, 'z'}});
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    // The caller's name, and two codes that need EXITINFO.BBS.
    dir.WriteFile("answer.hlp",
                  "Hello \x06"
                  "A, flags \x06"
                  "H, birthday \x06"
                  "D.\r\n");
  }

  void Copy(const std::string& bbs, const std::string& sample, const std::string& name) {
    drop_.Write(name, Sample(bbs, sample));
  }
  void Age(const std::string& name, std::chrono::seconds older) {
    fs::last_write_time(drop_.Host(name), fs::file_time_type::clock::now() - older);
  }

  // The door as the BBS starts it, COM1 on the caller's socket (descriptor 3), its debug
  // log on and its standard error kept as the BBS's log.
  void Start() {
    caller_ = std::make_unique<testsupport::ScriptedCaller>();
    testsupport::DialOptions options;
    options.program = program_;
    options.args = {drop_.dos()};
    options.cwd = door_.host();
    options.lineOn = testsupport::DialOptions::LineOn::kDescriptor3;
    options.bindLine = false;
    options.env = {{"VDOS_CONSOLE", "none"},
                   {"VDOS_CLOCK", "skip"},
                   {"BV_DEBUG", "ON"},
                   {"VDOS_COM1", "fd:3"}};
    options.stderrPath = bin_.Host("stderr.log");
    caller_->Dial(options);
  }

  bool ReadUntil(const std::string& text) {
    return Screen().find(text) != std::string::npos || caller_->ReadUntil(text);
  }
  const std::string& Screen() const { return caller_->Received(); }

  // The help screen with its codes, then "4" to leave and a normal end.
  void HelpAndOut(const std::string& name, const std::string& bbsName) {
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
    caller_->Send("?");
    ASSERT_TRUE(ReadUntil("Please Press ENTER to continue")) << Screen();
    EXPECT_NE(Screen().find("Hello " + name + ", flags N/A, birthday N/A."), std::string::npos)
        << Screen();
    caller_->Send("\r");
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
    caller_->Send("4");
    caller_->ReadToEnd();
    EXPECT_NE(Screen().find("Returning you to " + bbsName), std::string::npos) << Screen();
    EXPECT_EQ(caller_->WaitForExit(), 0);
    EXPECT_EQ(Screen().find("User Not Found!"), std::string::npos);
  }
  std::string DebugLog() const { return bin_.Read("DEBUG001.BVK"); }
  std::string StandardError() const { return bin_.Read("stderr.log"); }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::DosTempDir drop_;
  std::string program_;
  std::unique_ptr<testsupport::ScriptedCaller> caller_;
};

TEST_F(AnsdoorBbsDropFiles, SynchronetDorinfoWithItsShortExitInfoGoesOnWithoutIt) {
  Copy("synchronet", "DORINFO1.DEF", "DORINFO1.DEF");
  Copy("synchronet", "EXITINFO.BBS", "EXITINFO.BBS");
  Start();
  HelpAndOut("Test Caller", "MY BBS");
  // Said once, though the help screen looked for the record again.
  const std::string said = "EXITINFO.BBS in " + drop_.host() +
                           " is 903 bytes, shorter than a record of 2363: going on without it";
  EXPECT_EQ(Count(StandardError(), said), 1u) << StandardError();
  EXPECT_EQ(Count(DebugLog(), said), 1u) << DebugLog();
}

TEST_F(AnsdoorBbsDropFiles, AnEarlierCallersDoor32SysIsPassedOver) {
  // The first caller's session through a DOOR32.SYS entry an hour ago, the next caller's
  // through a DOOR.SYS entry now; Synchronet deleted neither.
  std::string earlier = Sample("synchronet", "DOOR32.SYS.stdio");
  earlier.replace(earlier.find("Test Caller"), 11, "First Caller");
  drop_.Write("DOOR32.SYS", earlier);
  Age("DOOR32.SYS", std::chrono::hours(1));
  Copy("synchronet", "DOOR.SYS", "DOOR.SYS");
  Start();
  HelpAndOut("Test Caller", "BBS");
  EXPECT_EQ(Screen().find("First Caller"), std::string::npos) << Screen();
  const std::string stderrText = StandardError();
  EXPECT_NE(stderrText.find("DOOR32.SYS in " + drop_.host() + " passed over: "), std::string::npos)
      << stderrText;
  EXPECT_NE(stderrText.find(" s older than DOOR.SYS, left by an earlier call"), std::string::npos)
      << stderrText;
  EXPECT_NE(DebugLog().find("Door.Sys is a GAP/PCBoard Style"), std::string::npos);
}

TEST_F(AnsdoorBbsDropFiles, WwivsWholeDirectoryIsReadThroughDoor32Sys) {
  for (const char* name : {"CHAIN.TXT", "DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF"}) {
    Copy("wwiv", name, name);
  }
  Start();
  // The drop file read and the session set up: no reason 5 for the DORINFO1.DEF.
  const auto deadline =
      std::chrono::steady_clock::now() + testsupport::ScriptedCaller::kCallDeadline;
  while (DebugLog().find("GetDorinfo completed successfully!") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = DebugLog();
  ASSERT_NE(log.find("GetDorinfo completed successfully!"), std::string::npos) << log;
  EXPECT_NE(log.find("Drop file: DOOR32.SYS in " + drop_.dos() + " (DORINFO1.DEF passed over)"),
            std::string::npos)
      << log;
  EXPECT_NE(StandardError().find("DORINFO1.DEF in " + drop_.host() +
                                 " passed over for DOOR32.SYS: no EXITINFO.BBS beside it"),
            std::string::npos)
      << StandardError();
  // WWIV's comm type 0 with COM1 set: the caller's line is COM1, not local mode.
  EXPECT_EQ(log.find("Local Mode"), std::string::npos) << log;
  HelpAndOut("John Doe", "WWIV 5.9.0");
}

}  // namespace
