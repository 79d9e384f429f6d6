// Downloads as a Linux BBS runs the door: a pseudo-terminal that is the door's
// controlling terminal and all three standard streams (VDOS_COM1=stdio), a real rz on the
// caller's side, sz's own exit flush on that terminal in play. The send program is sz
// itself holding the terminal (a send script's exec), or anssend; rz starts at once or
// 4 s late, as a terminal's auto-download starts it. Whatever the receiver's closing
// frames do after the sender has gone, users.dat never changes: only the caller's keys
// may change it. Then a line that turns every LF into CR LF toward the caller, as a BBS's
// relay does, with anssend's escaping switch.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/bbs_standin.h"
#include "support/dos_temp_dir.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DialOptions;
using testsupport::Link;
using testsupport::ScriptedCaller;
using Ms = std::chrono::milliseconds;

constexpr Ms kCallDeadline{90000};  // a whole session, a late receiver included
constexpr Ms kLateReceiver{4000};   // the caller's wait, not the door's

// What a Linux sysop names in answer.cfg to run sz itself: answer.bew's DOS paths in host
// form, and sz exec'd so that it holds the terminal to its end.
constexpr const char* kSendScript =
    "#!/bin/sh\n"
    "exec sz -b -q $(tr -d '\\r' < answer.bew | tr '\\\\' '/')\n";

enum class Sender { kSz, kAnssend };

struct Case {
  const char* name;
  Sender sender;
  bool late;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The offsets where two users.dat images differ, for a failure's message.
std::string Changed(const std::string& before, const std::string& after) {
  if (before.size() != after.size()) {
    return std::to_string(before.size()) + " bytes became " + std::to_string(after.size());
  }
  std::string offsets;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) offsets += " " + std::to_string(i);
  }
  return "bytes changed at" + offsets;
}

bool HaveLrzsz() {
  return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0;
}

class DoorDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    if (access(fixture::BinPath("COMMAND.COM").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no COMMAND.COM in the build";
    }
    // A copy of its own, so that its logs beside it are this test's.
    for (const char* program : {"ansdoor", "COMMAND.COM"})
      fixture::CopyProgram(program, bin_.host());
  }

  void LayOut(const std::string& zmodem) {
    testsupport::LayOutDownloadDoor(door_.host(), {{"John Smith", 1, 1, 'z'}}, 1, packets_, zmodem);
    fixture::DoorDir dir(door_.host());
    dir.WriteCall();
    dir.WriteFile("zsend", kSendScript);
    fs::permissions(door_.Host("zsend"), fs::perms::owner_all);
    usersBefore_ = door_.Read("users.dat");
  }

  void ExpectNothingChangedButThePackets(const testsupport::DownloadOutcome& outcome) {
    const std::string users = door_.Read("users.dat");
    EXPECT_TRUE(users == usersBefore_) << Changed(usersBefore_, users);
    EXPECT_TRUE(fs::is_directory(door_.Host("answ0001"))) << "the mailbox was removed";
    if (outcome.receiver == 0 && outcome.transferShown) {
      EXPECT_EQ(testsupport::PacketsDiffer(packets_, received_.host()), "");
      for (const auto& [name, bytes] : packets_) {
        EXPECT_FALSE(fs::exists(door_.Host("answ0001/" + name))) << name;
      }
    } else {
      // A failed transfer keeps every packet.
      for (const auto& [name, bytes] : packets_) {
        EXPECT_EQ(door_.Read("answ0001/" + name), bytes) << name;
      }
    }
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::DosTempDir received_;
  testsupport::Packets packets_ = testsupport::DownloadPackets();
  std::string usersBefore_;
};

class PtyDownload : public DoorDownloads, public ::testing::WithParamInterface<Case> {};

TEST_P(PtyDownload, ReceiversLateFramesNeverChangeUsersDat) {
  const Case& c = GetParam();
  LayOut(c.sender == Sender::kSz ? "zsend <COM*P >COM*P" : "anssend /Z <COM*P >COM*P");
  ScriptedCaller caller(Link::kPseudoTerminal, testsupport::Coding::kPlain, kCallDeadline);
  DialOptions options;
  options.program = bin_.Host("ansdoor");
  options.args = {door_.dos(), "/N1"};
  options.cwd = door_.host();
  options.lineOn = DialOptions::LineOn::kTerminal;  // VDOS_COM1=stdio
  options.env = {{"VDOS_CONSOLE", "none"},
                 {"VDOS_CLOCK", "skip"},
                 {"PATH", fixture::BinDir() + ":/usr/bin:/bin"}};
  options.unset.push_back("COMSPEC");
  caller.Dial(options);
  const testsupport::DownloadOutcome outcome =
      testsupport::DownloadThenLeave(caller, received_.host(), c.late ? kLateReceiver : Ms(0));
  EXPECT_EQ(outcome.stoppedAt, "") << testing::PrintToString(caller.SinceMark());
  EXPECT_EQ(outcome.receiver, 0) << "rz did not finish the transfer";
  EXPECT_TRUE(outcome.transferShown);
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
  ExpectNothingChangedButThePackets(outcome);
}

// Ten downloads, each a test of its own so that they run side by side.
constexpr Case kCases[] = {
    {"Sz1", Sender::kSz, false},
    {"Sz2", Sender::kSz, false},
    {"SzLate1", Sender::kSz, true},
    {"SzLate2", Sender::kSz, true},
    {"SzLate3", Sender::kSz, true},
    {"Anssend1", Sender::kAnssend, false},
    {"Anssend2", Sender::kAnssend, false},
    {"Anssend3", Sender::kAnssend, false},
    {"AnssendLate1", Sender::kAnssend, true},
    {"AnssendLate2", Sender::kAnssend, true},
};

INSTANTIATE_TEST_SUITE_P(Downloads, PtyDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A BBS whose relay turns every LF the door sends into CR LF: a binary Zmodem transfer
// cannot pass it, one that escapes control characters (anssend /Z /E) arrives byte for
// byte.
TEST_F(DoorDownloads, AnssendEscapingCrossesALineThatAddsCrBeforeLf) {
  LayOut("anssend /Z /E <COM*P >COM*P");
  // A transfer that fails on this line retries until rz is ended: a shorter bound.
  ScriptedCaller caller(Link::kSocketPair, testsupport::Coding::kPlain, Ms(30000));
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  testsupport::DoorLaunch launch;
  launch.argv = {bin_.Host("ansdoor"), door_.dos(), "/N1"};
  launch.env = testsupport::HarnessEnvironment();
  launch.env.insert(launch.env.end(), {"VDOS_COM1=fd:3", "VDOS_CONSOLE=none", "VDOS_CLOCK=skip",
                                       "PATH=" + fixture::BinDir() + ":/usr/bin:/bin"});
  launch.cwd = door_.host();
  launch.fds = {{3, line[1]}};
  launch.stderrPath = bin_.Host("stderr.txt");
  testsupport::DoorProcess door(launch);
  close(line[1]);
  testsupport::Relay relay(caller.DoorEnd(), line[0], {.lfToCrLf = true});
  caller.CloseDoorEnd();
  close(line[0]);
  const testsupport::DownloadOutcome outcome =
      testsupport::DownloadThenLeave(caller, received_.host(), Ms(0));
  EXPECT_EQ(outcome.stoppedAt, "") << testing::PrintToString(caller.SinceMark());
  // The relay is at work: the door's CR LF reaches the caller as CR CR LF.
  EXPECT_NE(caller.Received().find("\r\r\n"), std::string::npos);
  EXPECT_EQ(outcome.receiver, 0) << bin_.Read("stderr.txt");
  EXPECT_TRUE(outcome.transferShown) << bin_.Read("stderr.txt");
  EXPECT_EQ(door.Wait(Ms(10000), &caller), 0);
  ExpectNothingChangedButThePackets(outcome);
}

}  // namespace
