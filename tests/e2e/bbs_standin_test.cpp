// The setup guide's door entries, each run by a stand-in for its BBS exactly as written there
// (tests/support/bbs_standin.h says what each BBS does): a caller logs in, the door shows
// that caller's packets, a real rz downloads them byte for byte, and users.dat stays as
// it was. A door that took another drop file than the BBS meant (an earlier caller's,
// WWIV's DORINFO1.DEF for its alias) finds the sysop's record, which has no packets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/bbs_standin.h"
#include "support/dos_temp_dir.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BbsStandIn;
using Ms = std::chrono::milliseconds;

constexpr Ms kCallDeadline{90000};

std::string SetupGuide() {
  return fixture::ReadHostFile(std::string(ANS_SOURCE_DIR) + "/docs/SETUP.md");
}

// answer.cfg's Zmodem line (line 5) of a setup guide block, or anssend's plain one.
std::string ZmodemLine(const std::string& answerCfg) {
  std::istringstream in(answerCfg);
  std::string line;
  for (int n = 0; n < 5 && std::getline(in, line); ++n) {
  }
  return line.empty() ? "anssend /Z <COM*P >COM*P" : line;
}

class SetupGuideDoorEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(SetupGuideDoorEntry, CallerDownloadsThroughTheEntry) {
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  const std::string name = GetParam();
  const std::string guide = SetupGuide();
  ASSERT_NE(testsupport::DoorEntry(guide, name), "") << "docs/SETUP.md has no entry " << name;
  BbsStandIn bbs(ANS_SOURCE_DIR);
  // The BBS's own answer.cfg where the guide gives one (a BBS that rewrites line ends).
  const std::string bbsName = name.substr(0, name.find('-'));
  const std::string zmodem = ZmodemLine(testsupport::DoorEntry(guide, bbsName + "-answer-cfg"));
  const testsupport::Packets packets = testsupport::DownloadPackets();
  testsupport::LayOutDownloadDoor(bbs.DoorDir(),
                                  {{"SYSOP", 0, 1, 'z'}, {BbsStandIn::CallerOf(name), 1, 1, 'z'}},
                                  2, packets, zmodem);
  const std::string usersBefore = fixture::ReadHostFile(bbs.DoorDir() + "/users.dat");
  testsupport::ScriptedCaller caller(testsupport::Link::kSocketPair,
                                     BbsStandIn::NeedsTelnetCaller(guide, name)
                                         ? testsupport::Coding::kTelnet
                                         : testsupport::Coding::kPlain,
                                     kCallDeadline);
  ASSERT_EQ(bbs.Start(guide, name, caller), "");
  EXPECT_FALSE(bbs.Cut()) << "the BBS cut the command line at 100 characters";
  testsupport::DosTempDir received;
  const testsupport::DownloadOutcome outcome =
      testsupport::DownloadThenLeave(caller, received.host(), Ms(0));
  EXPECT_EQ(outcome.stoppedAt, "") << testing::PrintToString(caller.SinceMark()) << "\n"
                                   << bbs.Log();
  EXPECT_EQ(outcome.receiver, 0) << bbs.Log();
  EXPECT_TRUE(outcome.transferShown) << bbs.Log();
  EXPECT_EQ(testsupport::PacketsDiffer(packets, received.host()), "");
  EXPECT_EQ(bbs.Wait(Ms(30000), caller), 0) << bbs.Log();
  EXPECT_EQ(fixture::ReadHostFile(bbs.DoorDir() + "/users.dat"), usersBefore);
  EXPECT_TRUE(fs::is_directory(bbs.DoorDir() + "/answ0002"));
}

// One home for the entries: the README links to the guide and holds none of its own, so
// no copy there can go stale untested.
TEST(SetupGuideDoorEntries, LiveInTheGuideOnly) {
  const std::string readme = fixture::ReadHostFile(std::string(ANS_SOURCE_DIR) + "/README.md");
  ASSERT_NE(readme, "");
  EXPECT_EQ(readme.find("<!-- door-entry:"), std::string::npos);
  EXPECT_NE(readme.find("(docs/SETUP.md"), std::string::npos);
  const std::string guide = SetupGuide();
  for (const char* name : {"enigma-answer-cfg", "wwiv-wrapper"})
    EXPECT_NE(testsupport::DoorEntry(guide, name), "") << name;
}

// The guide's wrapper for paths with blanks, as written but for its two install paths:
// the door must start in the door directory and get a drop directory with blanks as one
// argument. Given relative to the door directory, the drop file is found only when both
// hold (a split argument or another working directory ends with reason 4 or 6).
TEST(SetupGuideDoorEntries, TheWrapperForPathsWithBlanksStartsTheDoor) {
  const std::string entry = testsupport::DoorEntry(SetupGuide(), "wrapper-blanks");
  ASSERT_NE(entry, "");
  testsupport::DosTempDir root;
  const std::string door = root.Host("bbs doors/vacation mail");
  const std::string drop = door + "/drop files/node 1";
  fs::create_directories(door);
  fs::create_directories(drop);
  fixture::DoorDir(door).WriteUsers({{"John Smith", 0, 1, 'z'}});
  fixture::DoorDir(door).WriteAnswerCfg(fixture::DefaultAnswerCfg());
  fixture::DoorDir(drop).WriteDorinfo(fixture::Dorinfo{});
  fixture::DoorDir(drop).WriteExitInfo(fixture::ExitInfo{});
  std::string script = entry;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"/home/sysop/bbs doors/vacation mail", door},
           {"/usr/local/bin/ansdoor", fixture::BinPath("ansdoor")}}) {
    const std::size_t at = script.find(from);
    ASSERT_NE(at, std::string::npos) << from << " is not in\n" << entry;
    script.replace(at, from.size(), to);
  }
  root.Write("vacation.sh", script);
  fs::permissions(root.Host("vacation.sh"), fs::perms::owner_all);
  // Local mode with nobody to see it: the door reads the drop file and ends with 0.
  const fixture::RunResult r =
      fixture::Run(root.Host("vacation.sh"), {"drop files/node 1", "/N1"}, "/",
                   {{"VDOS_CONSOLE", "none"}, {"VDOS_CLOCK", "skip"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Entries, SetupGuideDoorEntry,
                         ::testing::Values("enigma-stdio", "enigma-socket", "synchronet-socket",
                                           "synchronet-stdio", "synchronet-doorsys", "wwiv-none",
                                           "wwiv-sock-port", "wwiv-sock-unix"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

}  // namespace
