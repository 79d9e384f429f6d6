// Downloads that must fail, through the real door and its scripted caller, and what the
// sysop is told: anssend given an answer.bew line that names no packet of the mailbox
// (the file gone, a directory in its place) ends non-zero, so the caller reads
// "Transfer Failed!" although the other packet arrived, and nothing is deleted; an
// answer.bew that cannot be written whole (the door runs under a file size limit, as on
// a full disk) runs no transfer command, deletes nothing and leaves no part of a list;
// no answer.cfg, a transfer program or sz not found: each told on standard error (and the
// debug log) with its path; an answer.cfg saved by a DOS editor (Ctrl-Z, no final CR LF)
// puts no 1Ah into a packet name of answer.bat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DialOptions;
using testsupport::ScriptedCaller;
using Ms = std::chrono::milliseconds;

constexpr Ms kCallDeadline{60000};
using testsupport::kChoicePrompt;
using testsupport::kKeyPrompt;
using testsupport::kLogOffPrompt;
using testsupport::kMenuPrompt;
constexpr const char* kFailed = "Transfer Failed!";
constexpr const char* kSuccess = "Transfer successful!";
constexpr const char* kSenderStarts =
    "**\x18"
    "B00";

class DownloadFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(fixture::BinPath("COMMAND.COM").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no COMMAND.COM in the build";
    }
    for (const char* program : {"ansdoor", "COMMAND.COM"})
      fixture::CopyProgram(program, bin_.host());
    errors_ = bin_.Host("stderr.txt");
  }

  void LayOut(const std::string& zmodem) {
    testsupport::LayOutDownloadDoor(door_.host(), {{"John Smith", 1, 1, 'z'}}, 1, packets_, zmodem);
    fixture::DoorDir dir(door_.host());
    dir.WriteCall();
  }

  // The door on the caller's line; wrapped, it runs under what the wrapping shell sets.
  void Dial(const std::string& wrapper = "", bool debug = false) {
    DialOptions options;
    if (wrapper.empty()) {
      options.program = bin_.Host("ansdoor");
      options.args = {door_.dos(), "/N1"};
    } else {
      options.program = "/bin/sh";
      options.args = {"-c", wrapper, bin_.Host("ansdoor"), door_.dos(), "/N1"};
    }
    options.cwd = door_.host();
    options.env = {{"VDOS_CONSOLE", "none"},
                   {"VDOS_CLOCK", "skip"},
                   {"PATH", fixture::BinDir() + ":/usr/bin:/bin"}};
    if (debug) options.env.emplace_back("BV_DEBUG", "ON");
    options.unset.push_back("COMSPEC");
    options.stderrPath = errors_;
    caller_.Dial(options);
  }

  // Menu, 3, D, and (unless the list failed before) no log-off: up to the transfer.
  void StartDownload(bool asked = true) {
    ASSERT_TRUE(caller_.ReadUntil(kMenuPrompt)) << caller_.Received();
    caller_.Send("3");
    ASSERT_TRUE(caller_.ReadUntil(kChoicePrompt)) << caller_.Received();
    caller_.Send("D");
    if (!asked) return;
    ASSERT_TRUE(caller_.ReadUntil(kLogOffPrompt)) << caller_.Received();
    caller_.Send("N");
  }

  // "Transfer Failed!", the key prompt, back to the menu and out with exit code 0.
  void ExpectFailedThenLeave() {
    ASSERT_TRUE(caller_.ReadUntil(kFailed)) << caller_.SinceMark();
    ASSERT_TRUE(caller_.ReadUntil(kKeyPrompt)) << caller_.SinceMark();
    EXPECT_EQ(caller_.Received().find(kSuccess), std::string::npos);
    caller_.Send(" ");
    ASSERT_TRUE(caller_.ReadUntil(kMenuPrompt)) << caller_.SinceMark();
    caller_.Send("4");
    caller_.ReadToEnd();
    EXPECT_EQ(caller_.WaitForExit(), 0);
  }

  std::string Errors() const { return fixture::ReadHostFile(errors_); }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::DosTempDir received_;
  testsupport::Packets packets_ = testsupport::DownloadPackets();  // PKT.SU1, PKT.MO2
  std::string errors_;
  ScriptedCaller caller_{testsupport::Link::kSocketPair, testsupport::Coding::kPlain,
                         kCallDeadline};
};

struct NoPacketCase {
  const char* name;
  const char* change;  // what happens to PKT.MO2 after the listing, before anssend reads
};

void PrintTo(const NoPacketCase& c, std::ostream* os) {
  *os << c.name;
}

class ListLineWithoutPacket : public DownloadFailures,
                              public ::testing::WithParamInterface<NoPacketCase> {};

TEST_P(ListLineWithoutPacket, AnssendFailsAndTheDoorDeletesNothing) {
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  LayOut("prep <COM*P >COM*P");
  fixture::DoorDir dir(door_.host());
  dir.WriteFile("prep", std::string("#!/bin/sh\n") + GetParam().change + "\nexec anssend /Z\n");
  fs::permissions(door_.Host("prep"), fs::perms::owner_all);
  Dial();
  StartDownload();
  if (HasFatalFailure()) return;
  // The packet that is there goes to the caller all the same.
  ASSERT_TRUE(caller_.ReadUntil(kSenderStarts)) << caller_.SinceMark();
  EXPECT_EQ(caller_.ReceiveByZmodem({"/usr/bin/rz", "-b", "-q"}, received_.host()), 0);
  ExpectFailedThenLeave();
  EXPECT_EQ(fixture::ReadHostFile(received_.Host("PKT.SU1")), packets_[0].second);
  EXPECT_FALSE(fs::exists(received_.Host("PKT.MO2")));
  EXPECT_EQ(door_.Read("answ0001/PKT.SU1"), packets_[0].second) << "a packet was deleted";
  EXPECT_EQ(door_.Read("answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
  EXPECT_NE(Errors().find("anssend: not sent, no packet of a mailbox: answ0001\\PKT.MO2"),
            std::string::npos)
      << Errors();
}

const NoPacketCase kNoPackets[] = {
    {"FileGone", "rm answ0001/PKT.MO2"},
    {"DirectoryInItsPlace", "rm answ0001/PKT.MO2 && mkdir answ0001/PKT.MO2"},
};

INSTANTIATE_TEST_SUITE_P(Lines, ListLineWithoutPacket, ::testing::ValuesIn(kNoPackets),
                         [](const auto& info) { return std::string(info.param.name); });

// The programs a transfer needs, missing: the one answer.cfg names (the door says so
// before it runs the line), and sz under anssend (anssend says so). The caller reads
// "Transfer Failed!" and the packets stay.
struct MissingCase {
  const char* name;
  const char* zmodem;
  const char* told;
  bool door;  // the door tells it (and so its debug log has it too)
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

class MissingProgram : public DownloadFailures,
                       public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingProgram, ToldOnStandardErrorAndTheTransferFails) {
  LayOut(GetParam().zmodem);
  fixture::DoorDir dir(door_.host());
  dir.WriteFile("nosz", "#!/bin/sh\nPATH=/nonexistent exec " + fixture::BinDir() + "/anssend /Z\n");
  fs::permissions(door_.Host("nosz"), fs::perms::owner_all);
  Dial("", true);
  StartDownload();
  if (HasFatalFailure()) return;
  ExpectFailedThenLeave();
  for (const auto& [name, bytes] : packets_) {
    EXPECT_EQ(door_.Read("answ0001/" + name), bytes) << name;
  }
  const std::string told = std::string(GetParam().told);
  EXPECT_NE(Errors().find(told), std::string::npos) << Errors();
  if (GetParam().door) {
    EXPECT_NE(Errors().find("ansdoor: " + door_.host() + "/answer.cfg line 5"), std::string::npos)
        << Errors();
    const std::string debugLog = fixture::ReadHostFile(bin_.Host("DEBUG001.BVK"));
    EXPECT_NE(debugLog.find(told), std::string::npos) << debugLog;
  }
}

const MissingCase kMissing[] = {
    {"TransferHelper", "nosuchsend /Z <COM*P >COM*P",
     "answer.cfg line 5 (Zmodem command): the program nosuchsend is not found in the door "
     "directory or on PATH",
     true},
    {"SzUnderAnssend", "nosz <COM*P >COM*P",
     "anssend: cannot start sz (lrzsz): sz not found on PATH (/nonexistent): install lrzsz", false},
};

INSTANTIATE_TEST_SUITE_P(Programs, MissingProgram, ::testing::ValuesIn(kMissing),
                         [](const auto& info) { return std::string(info.param.name); });

// No answer.cfg in the door directory: the caller is asked as always, nothing runs, and
// the sysop reads why.
TEST_F(DownloadFailures, NoAnswerCfgIsToldAndSendsNothing) {
  LayOut("md RAN");
  fs::remove(door_.Host("answer.cfg"));
  Dial();
  StartDownload();
  if (HasFatalFailure()) return;
  ExpectFailedThenLeave();
  EXPECT_FALSE(door_.Exists("RAN"));
  for (const auto& [name, bytes] : packets_) {
    EXPECT_EQ(door_.Read("answ0001/" + name), bytes) << name;
  }
  EXPECT_NE(Errors().find("ansdoor: cannot read the door's configuration " + door_.host() +
                          "/answer.cfg: file not found"),
            std::string::npos)
      << Errors();
}

// The door under a file size limit of 20 bytes: answer.bew's first line fits, the second
// does not. The write fails as on a full disk (SIGXFSZ ignored, so the write says so).
TEST_F(DownloadFailures, AListThatCannotBeWrittenWholeSendsNothingAndKeepsEverything) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  LayOut("md RAN");
  Dial("trap '' XFSZ; exec /usr/bin/prlimit --fsize=20 -- \"$0\" \"$@\"");
  StartDownload(false);
  if (HasFatalFailure()) return;
  ExpectFailedThenLeave();
  EXPECT_EQ(caller_.Received().find(kLogOffPrompt), std::string::npos);
  EXPECT_FALSE(door_.Exists("RAN")) << "the transfer command ran";
  EXPECT_EQ(door_.Read("answer.bew"), "") << "a part of the list was left";
  for (const auto& [name, bytes] : packets_) {
    EXPECT_EQ(door_.Read("answ0001/" + name), bytes) << name;
  }
}

// The limit is what made it fail: the same door without it sends.
TEST_F(DownloadFailures, WithoutTheLimitTheSameCommandRuns) {
  LayOut("md RAN");
  Dial("exec \"$0\" \"$@\"");
  StartDownload();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(caller_.ReadUntil(kSuccess)) << caller_.SinceMark();
  ASSERT_TRUE(caller_.ReadUntil(kKeyPrompt)) << caller_.SinceMark();
  caller_.Send(" ");
  ASSERT_TRUE(caller_.ReadUntil(kMenuPrompt)) << caller_.SinceMark();
  caller_.Send("4");
  caller_.ReadToEnd();
  EXPECT_EQ(caller_.WaitForExit(), 0);
  EXPECT_TRUE(door_.Exists("RAN"));
  EXPECT_EQ(door_.Read("answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
}

// A DOS editor's answer.cfg: Ctrl-Z after the last line and no CR LF before it. The
// packet name (line 2) reaches answer.bat without the 1Ah.
TEST(DosEditorAnswerCfg, NoCtrlZReachesAnswerBat) {
  testsupport::DosTempDir door;
  fixture::DoorDir dir(door.host());
  dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
  dir.MakeMailbox(1);
  for (const std::string& cfg :
       {std::string("C:\\KIVO\\OUT\\\r\nPKT\x1A"), std::string("C:\\KIVO\\OUT\\\r\nPKT\x1A\r\n"),
        std::string("C:\\KIVO\\OUT\\\r\nPKT\r\n\x1A")}) {
    SCOPED_TRACE(testing::PrintToString(cfg));
    dir.WriteFile("answer.cfg", cfg);
    const fixture::RunResult run = fixture::Run(fixture::BinPath("ansbatch"), {}, door.host());
    const std::string bat = door.Read("answer.bat");
    EXPECT_EQ(bat.find('\x1A'), std::string::npos) << bat;
    EXPECT_NE(bat.find("C:\\KIVO\\OUT\\PKT.* answ0001"), std::string::npos) << bat << run.err;
  }
}

}  // namespace
