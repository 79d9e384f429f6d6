// The choice among the drop files by what is there and how old it is (a table of cases),
// then the same on real files: an earlier caller's drop file beside this call's, an
// EXITINFO.BBS older than the drop file, and what the sysop is told of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dropfile_support.h"
#include "kit/dropfile.h"
#include "kit/dropfile_choice.h"
#include "kit/kit_state.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"

namespace {

using dropfiletest::ExitInfoRecord;
using dropfiletest::SampleFile;
using kit::DropFileKind;
using kit::PassOverReason;

// Checks the choice of drop file first as a pure function over file times, then on disk with
// modification times set against kNow. The table feeds Dir contents to kit::ChooseDropFileKind;
// the DropFileAges tests write files, and ChooseAndRead hands the digits from ChooseDropFile to
// GetDorinfo. Results are read from the global kit session, the debug log and the messages told to
// the sysop. That session outlives a run, so a test with several runs calls Fresh between them,
// while the files stay in the directory and carry over into the next part.
constexpr int64_t kNow = 1'798'000'000'000;  // some call's time, ms
constexpr int64_t kSecond = 1000;

// One case and its expected outcome. The order of passedOver counts, and exitInfoOlder is expected
// even where the chosen file doesn't change because of it.
struct ChoiceRow {
  const char* name;
  kit::DropDirContents contents;
  DropFileKind kind;
  std::vector<kit::PassedOver> passedOver;
  bool exitInfoOlder;
};

// The contents of a drop directory, file by file.
struct Dir {
  // An empty optional means the file is not in the directory; a value is its modification time in
  // ms.
  kit::DropDirContents contents;
  Dir& Dorinfo1(int64_t ms) { return Set(contents.dorinfo1, ms); }
  Dir& DorinfoOfNode(int64_t ms) { return Set(contents.dorinfoOfNode, ms); }
  Dir& Door32Sys(int64_t ms) { return Set(contents.door32Sys, ms); }
  Dir& DoorSys(int64_t ms) { return Set(contents.doorSys, ms); }
  Dir& ExitInfo(int64_t ms) { return Set(contents.exitInfo, ms); }
  // Sets only the flag, not a time, so a row calls ExitInfo first to have the file there at all.
  Dir& ShortExitInfo() {
    contents.exitInfoShort = true;
    return *this;
  }
  // Lets a chain of setters stand directly as the contents of a ChoiceRow; the contents are copied
  // out, so the temporary Dir may go.
  operator kit::DropDirContents() const { return contents; }

 private:
  Dir& Set(std::optional<int64_t>& field, int64_t ms) {
    field = ms;
    return *this;
  }
};

// Turns the list into text so that two lists compare in one step and a failed case prints
// readably. The order is kept, so the same files in another order don't match.
std::string Describe(const std::vector<kit::PassedOver>& passed) {
  std::string text;
  for (const kit::PassedOver& p : passed) {
    text += std::to_string(static_cast<int>(p.kind)) +
            (p.reason == PassOverReason::kOlder ? " older; " : " no EXITINFO; ");
  }
  return text;
}

TEST(DropFileChoice, ByWhatIsThereAndItsAge) {
  constexpr auto kOlder = PassOverReason::kOlder;
  constexpr auto kNoExitInfo = PassOverReason::kNoExitInfo;
  // The rows pin the order DORINFO1.DEF, the node's DORINFO, DOOR32.SYS, DOOR.SYS among files
  // within 2 s of the newest. With DOOR.SYS at kNow - 1000 a DORINFO1.DEF lacking EXITINFO.BBS
  // gives way to it; at kNow - 3000 DOOR.SYS is itself too old, so DORINFO1.DEF stays chosen. A
  // short or too old EXITINFO.BBS counts as missing here, but only the old one sets exitInfoOlder.
  const ChoiceRow rows[] = {
      {"nothing", {}, DropFileKind::kNone, {}, false},
      {"every file of one call, EXITINFO.BBS with them",
       Dir().Dorinfo1(kNow).DorinfoOfNode(kNow).Door32Sys(kNow).DoorSys(kNow).ExitInfo(kNow),
       DropFileKind::kDorinfo1,
       {},
       false},
      {"every file of one call, no EXITINFO.BBS: the DORINFO files give way",
       Dir().Dorinfo1(kNow).DorinfoOfNode(kNow).Door32Sys(kNow).DoorSys(kNow),
       DropFileKind::kDoor32Sys,
       {{DropFileKind::kDorinfo1, kNoExitInfo}, {DropFileKind::kDorinfoOfNode, kNoExitInfo}},
       false},
      {"DORINFO1.DEF alone without EXITINFO.BBS (reason 5 follows)",
       Dir().Dorinfo1(kNow),
       DropFileKind::kDorinfo1,
       {},
       false},
      {"DORINFO1.DEF without EXITINFO.BBS, DOOR.SYS as new",
       Dir().Dorinfo1(kNow).DoorSys(kNow - kSecond),
       DropFileKind::kDoorSys,
       {{DropFileKind::kDorinfo1, kNoExitInfo}},
       false},
      {"DORINFO1.DEF without EXITINFO.BBS, DOOR.SYS of an earlier call",
       Dir().Dorinfo1(kNow).DoorSys(kNow - 3 * kSecond),
       DropFileKind::kDorinfo1,
       {{DropFileKind::kDoorSys, kOlder}},
       false},
      {"the node's DORINFO without EXITINFO.BBS beside DOOR32.SYS",
       Dir().DorinfoOfNode(kNow).Door32Sys(kNow),
       DropFileKind::kDoor32Sys,
       {{DropFileKind::kDorinfoOfNode, kNoExitInfo}},
       false},
      {"an earlier caller's DOOR32.SYS beside this call's DOOR.SYS",
       Dir().Door32Sys(kNow - 3600 * kSecond).DoorSys(kNow),
       DropFileKind::kDoorSys,
       {{DropFileKind::kDoor32Sys, kOlder}},
       false},
      {"2 s older is still the same call (a DOS time's grain)",
       Dir().Door32Sys(kNow - 2 * kSecond).DoorSys(kNow),
       DropFileKind::kDoor32Sys,
       {},
       false},
      {"2.001 s older is an earlier call's",
       Dir().Door32Sys(kNow - 2 * kSecond - 1).DoorSys(kNow),
       DropFileKind::kDoorSys,
       {{DropFileKind::kDoor32Sys, kOlder}},
       false},
      {"ties keep the order whichever is a little newer",
       Dir().Door32Sys(kNow).DoorSys(kNow - kSecond),
       DropFileKind::kDoor32Sys,
       {},
       false},
      {"an earlier call's DORINFO1.DEF and EXITINFO.BBS beside a new DOOR32.SYS",
       Dir().Dorinfo1(kNow - 60 * kSecond).Door32Sys(kNow).ExitInfo(kNow - 60 * kSecond),
       DropFileKind::kDoor32Sys,
       {{DropFileKind::kDorinfo1, kOlder}},
       true},
      {"stale files after the chosen one are passed over too",
       Dir()
           .Dorinfo1(kNow)
           .Door32Sys(kNow - 10 * kSecond)
           .DoorSys(kNow - 20 * kSecond)
           .ExitInfo(kNow),
       DropFileKind::kDorinfo1,
       {{DropFileKind::kDoor32Sys, kOlder}, {DropFileKind::kDoorSys, kOlder}},
       false},
      {"DORINFO1.DEF with an older EXITINFO.BBS beside DOOR32.SYS as new",
       Dir().Dorinfo1(kNow).Door32Sys(kNow).ExitInfo(kNow - 5 * kSecond),
       DropFileKind::kDoor32Sys,
       {{DropFileKind::kDorinfo1, kNoExitInfo}},
       true},
      {"DORINFO1.DEF with an older EXITINFO.BBS alone (reason 5 follows)",
       Dir().Dorinfo1(kNow).ExitInfo(kNow - 5 * kSecond),
       DropFileKind::kDorinfo1,
       {},
       true},
      {"DORINFO1.DEF with a newer EXITINFO.BBS",
       Dir().Dorinfo1(kNow).ExitInfo(kNow + 60 * kSecond),
       DropFileKind::kDorinfo1,
       {},
       false},
      {"DORINFO1.DEF with a short EXITINFO.BBS alone: read, as without one",
       Dir().Dorinfo1(kNow).ExitInfo(kNow).ShortExitInfo(),
       DropFileKind::kDorinfo1,
       {},
       false},
      {"DORINFO1.DEF with a short EXITINFO.BBS beside DOOR.SYS",
       Dir().Dorinfo1(kNow).DoorSys(kNow).ExitInfo(kNow).ShortExitInfo(),
       DropFileKind::kDoorSys,
       {{DropFileKind::kDorinfo1, kNoExitInfo}},
       false},
  };
  for (const ChoiceRow& row : rows) {
    SCOPED_TRACE(row.name);
    const kit::DropFileChoice choice = kit::ChooseDropFileKind(row.contents);
    EXPECT_EQ(choice.kind, row.kind);
    EXPECT_EQ(Describe(choice.passedOver), Describe(row.passedOver));
    EXPECT_EQ(choice.exitInfoOlder, row.exitInfoOlder);
  }
}

class DropFileAges : public dropfiletest::LineSessionTest {
 protected:
  void SetUp() override {
    LineSessionTest::SetUp();
    // The log is written in debug mode only, and the tests look up its lines through
    // DebugMessages.
    kit::Session().DebugMode = true;
  }
  // A sample as the BBS names it in the drop directory, written secondsAgo before kNow.
  void Sample(const std::string& bbs, const std::string& sample, const std::string& name,
              int64_t secondsAgo = 0) {
    dir_.Write(name, SampleFile(bbs, sample));
    // Has to follow the write, which would stamp the file with the real time instead of one
    // relative to kNow.
    dir_.SetModifiedMs(name, kNow - secondsAgo * kSecond);
  }
  void WholeExitInfo(int64_t secondsAgo) {
    // Bits 0 and 7 are set, which the session shows as "X------X"; with the screen length of 30
    // this tells a record that was read from the defaults.
    const uint8_t flags[4] = {0x81, 0, 0, 0};
    dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 30));
    dir_.SetModifiedMs("EXITINFO.BBS", kNow - secondsAgo * kSecond);
  }
  std::optional<int> ChooseAndRead() {
    // Gives nullopt when both calls return, otherwise the reason the program ended with. The
    // reader runs only if the choice came back.
    return Ends([&] {
      const std::string digits = kit::ChooseDropFile(dir_.Dos());
      kit::GetDorinfo(digits, dir_.Dos());
    });
  }
  void Fresh() {
    // The reset drops the program directory and debug mode, so both are set again after it.
    // Clearing told_ makes the next counts start at zero; the drop directory is left as it is.
    kit::ResetKit();
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    kit::Session().DebugMode = true;
    told_.Clear();
  }

  dropfiletest::ToldMessages told_;
};

TEST_F(DropFileAges, AnEarlierCallersDoor32SysIsPassedOverForThisCallsDoorSys) {
  // The first caller came through a DOOR32.SYS entry (intercepted I/O), the next one
  // through a DOOR.SYS entry an hour later; Synchronet deletes neither.
  Sample("synchronet", "DOOR32.SYS.stdio", "DOOR32.SYS", 3600);
  std::string doorSys = SampleFile("synchronet", "DOOR.SYS");
  // Both names are 11 characters, so the rest of the file keeps its place. Were the name not in
  // the sample, find would give npos and replace would throw, ending the test here.
  doorSys.replace(doorSys.find("Test Caller"), 11, "Next Caller");
  dir_.Write("DOOR.SYS", doorSys);
  dir_.SetModifiedMs("DOOR.SYS", kNow);
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  const kit::DoorSession& s = kit::Session();
  EXPECT_TRUE(s.UseDoorSys);
  EXPECT_FALSE(s.UseDoor32Sys);
  EXPECT_EQ(s.UserName, "Next Caller");
  EXPECT_EQ(s.TimeLeft, 239);
  EXPECT_EQ(told_.Count("DOOR32.SYS in " + dir_.Host() +
                        " passed over: 3600 s older than DOOR.SYS, left by an earlier call"),
            1u)
      << ::testing::PrintToString(told_.All());
  const auto messages = DebugMessages();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(),
                "Drop file: DOOR.SYS in " + dir_.Dos() +
                    "\\ (no DORINFO1.DEF; DOOR32.SYS passed over), no EXITINFO.BBS beside it"),
      messages.end())
      << ::testing::PrintToString(messages);

  // Written by one call, the order holds and nothing is named.
  Fresh();
  // Now 1 s older than DOOR.SYS, within the 2 s grain, so the fixed order decides and DOOR32.SYS
  // wins. The caller's name shows which file was read, as only DOOR.SYS was changed to "Next
  // Caller".
  dir_.SetModifiedMs("DOOR32.SYS", kNow - kSecond);
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_TRUE(s.UseDoor32Sys);
  EXPECT_EQ(s.UserName, "Test Caller");
  EXPECT_EQ(told_.Count("passed over"), 0u);
}

TEST_F(DropFileAges, AnOlderExitInfoIsTakenAsNotThere) {
  // Beside DORINFO1.DEF that is the missing EXITINFO.BBS: reason 5, named.
  Sample("synchronet", "DORINFO1.DEF", "DORINFO1.DEF");
  WholeExitInfo(40);
  // With no other drop file to give way to, DORINFO1.DEF is still chosen, and it is the reader
  // that ends the run.
  EXPECT_EQ(ChooseAndRead(), kit::kExitInfoNotFound);
  const std::string named =
      "EXITINFO.BBS in " + dir_.Host() + " taken as not there: 40 s older than DORINFO1.DEF";
  EXPECT_EQ(told_.Count(named), 1u) << ::testing::PrintToString(told_.All());
  EXPECT_EQ(kit::MissingDropFileDirectory(), dir_.Host());

  // As new as the drop file (within the grain), it is read.
  Fresh();
  // Exactly 2 s is the last age that still counts as the same call.
  dir_.SetModifiedMs("EXITINFO.BBS", kNow - 2 * kSecond);
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_TRUE(kit::Session().ReadExitInfo);
  EXPECT_EQ(kit::Session().FlagsText[0], "X------X");
  EXPECT_EQ(kit::Session().ScreenLength, 30);
  EXPECT_EQ(told_.Count("EXITINFO.BBS"), 0u);

  // Beside DOOR.SYS it is left unread and the run goes on without it.
  Fresh();
  // Leaves DOOR.SYS as the only drop file, so the age of EXITINFO.BBS is measured against it and
  // no passing over comes into play.
  std::filesystem::remove(dir_.Host() + "/DORINFO1.DEF");
  Sample("synchronet", "DOOR.SYS", "DOOR.SYS");
  dir_.SetModifiedMs("EXITINFO.BBS", kNow - 40 * kSecond);
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  const kit::DoorSession& s = kit::Session();
  EXPECT_TRUE(s.UseDoorSys);
  EXPECT_FALSE(s.ReadExitInfo);
  EXPECT_EQ(s.UserName, "Test Caller");
  // The value without EXITINFO.BBS; the record on disk says 30, so 24 shows it was not read.
  EXPECT_EQ(s.ScreenLength, 24);
  EXPECT_EQ(s.FlagsText[0], "");
  EXPECT_EQ(told_.Count("EXITINFO.BBS in " + dir_.Host() +
                        " taken as not there: 40 s older than DOOR.SYS"),
            1u)
      << ::testing::PrintToString(told_.All());
}

TEST_F(DropFileAges, TheReaderAloneAlsoLeavesAnOlderExitInfo) {
  // GetDorinfo without the choice before it, as a door that sets its drop file itself.
  Sample("wwiv", "DOOR.SYS", "DOOR.SYS");
  WholeExitInfo(10);
  // Stands in for what ChooseDropFile would have set, so the reader has to compare the ages
  // itself.
  kit::Session().UseDoorSys = true;
  ASSERT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), std::nullopt);
  EXPECT_FALSE(kit::Session().ReadExitInfo);
  EXPECT_EQ(kit::Session().ScreenLength, 24);
  EXPECT_EQ(told_.Count("taken as not there: 10 s older than DOOR.SYS"), 1u);
}

}  // namespace
