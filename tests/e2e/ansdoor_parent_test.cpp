// The real ansdoor with nobody to serve and without the process that started it: a door
// left in local mode that no one can see ends at once and says why; a door whose
// launcher is killed ends as on a hang-up, and its transfer program with it; a door
// killed with SIGKILL takes its transfer program (started through COMMAND.COM) along,
// and the packets stay in the mailbox.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DialOptions;
using testsupport::Link;
using testsupport::ScriptedCaller;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kWait{20000};  // bound on anything the door does for a test
constexpr const char* kVirtualClock = "virtual,2026-12-22T02:12:00";
constexpr const char* kNoFossil = "WARNING!   Fossil not detected!";

// The test process adopts what its children leave behind, so that a grandchild's end
// (and how it ended) can be waited for; it gives the role up again after the test.
class Adopting {
 public:
  Adopting() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Adopting() {
    for (pid_t pid : started_) {
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
    // What was adopted and has ended (the interpreter between door and transfer).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Adopting(const Adopting&) = delete;
  Adopting& operator=(const Adopting&) = delete;

  // A process of the test's (directly or adopted), ended by the test if still there.
  void Track(pid_t pid) { started_.push_back(pid); }

  // Its wait status once it has ended (0 when its own parent reaped it, as an interpreter
  // that waits for its program may in the moment both are killed), or -1 after kWait.
  int WaitForEnd(pid_t pid) {
    const auto deadline = Clock::now() + kWait;
    int status = 0;
    while (Clock::now() < deadline) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        std::erase(started_, pid);
        return status;
      }
      // Not the test's yet while a parent in between (the interpreter) lives on.
      if (done < 0 && errno != ECHILD) return -1;
      if (done < 0 && kill(pid, 0) != 0 && errno == ESRCH) {
        std::erase(started_, pid);
        return 0;
      }
      poll(nullptr, 0, 10);
    }
    return -1;
  }

 private:
  std::vector<pid_t> started_;
};

// The pid a script wrote to a file (renamed into place whole), waiting for it while the
// caller reads the door's screens; 0 after kWait.
pid_t WaitForPidFile(ScriptedCaller& caller, const std::string& path) {
  const auto deadline = Clock::now() + kWait;
  while (!fs::exists(path) && Clock::now() < deadline) caller.ReadSome(Ms(20));
  return static_cast<pid_t>(std::atoi(fixture::ReadHostFile(path).c_str()));
}

class AnsdoorParent : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    const std::string interpreter = fixture::BinPath("COMMAND.COM");
    if (access(interpreter.c_str(), X_OK) == 0) fixture::CopyProgram("COMMAND.COM", bin_.host());
  }

  // A caller on COM1 with a packet waiting, and a send script that writes its pid and
  // then sits on the line ignoring SIGHUP.
  void CallerWithPacket() const {
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
    dir.WriteCall();
    dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "sz -X *P", "sz --ymodem *P",
                        "zsend <COM*P >COM*P", "C:\\TMP\\"});
    dir.MakeMailbox(1);
    dir.WriteFile("answ0001/PKT.SU1", std::string(2000, 'p'));
    const std::string script = door_.Host("zsend");
    std::ofstream(script) << "#!/bin/sh\necho $$ > sender.tmp && mv sender.tmp sender.pid\n"
                             "trap '' HUP\nexec sleep 3600\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  DialOptions Door(std::vector<std::pair<std::string, std::string>> env) const {
    DialOptions options;
    options.program = program_;
    options.args = {door_.dos(), "/N7"};
    options.cwd = door_.host();
    options.env = std::move(env);
    options.unset.push_back("COMSPEC");
    options.stderrPath = bin_.Host("stderr.txt");
    return options;
  }

  bool HasComCom() const { return access(bin_.Host("COMMAND.COM").c_str(), X_OK) == 0; }
  std::string Log() const { return bin_.Read("ERROR007.ERR"); }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
};

// Local mode (WWIV's DOOR32.SYS says comm type 0; a DORINFO1.DEF COM0) with no sysop
// view, no published console and standard input no terminal: the door names the drop file and what
// to set, warns as without a FOSSIL driver and ends with 0 at once, not when its time is up (the
// skipping clock would end a waiting door with reason 2 or 3 instead).
TEST_F(AnsdoorParent, ALocalDoorNobodyCanSeeEndsAtOnceAndSaysWhy) {
  struct Row {
    const char* name;
    const char* console;  // nullptr: VDOS_CONSOLE unset
    bool door32;
    const char* says;
  };
  const Row rows[] = {
      {"DOOR32.SYS, no console set", nullptr, true, "DOOR32.SYS says local mode"},
      {"DOOR32.SYS, console none", "none", true, "DOOR32.SYS says local mode"},
      {"DOOR32.SYS, console tty", "tty", true, "DOOR32.SYS says local mode"},
      {"DORINFO1.DEF COM0", "none", false, "DORINFO1.DEF says local mode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::DosTempDir drop;
    fixture::DoorDir dir(drop.host());
    if (row.door32) {
      dir.WriteFile("DOOR32.SYS",
                    "0\r\n6\r\n38400\r\nWWIV 5.9.0\r\n1\r\nJohn Doe\r\nSYSOP\r\n255\r\n15180\r\n"
                    "1\r\n1\r\n");
    } else {
      dir.WriteDorinfo(fixture::Dorinfo{});
      dir.WriteExitInfo(fixture::ExitInfo{});
    }
    ScriptedCaller caller(Link::kSocketPair, testsupport::Coding::kPlain, kWait);
    DialOptions options = Door({{"VDOS_CLOCK", "skip"}});
    options.args = {drop.dos(), "/N7"};
    options.bindLine = false;
    options.unset.push_back("VDOS_CONSOLE");
    if (row.console != nullptr) options.env.emplace_back("VDOS_CONSOLE", row.console);
    // A published console is someone to serve: a sysop may attach to it.
    options.env.emplace_back("VDOS_PUBLISH", "off");
    caller.Dial(options);
    EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
    const std::string err = bin_.Read("stderr.txt");
    const std::size_t why = err.find(std::string("ansdoor: ") + row.says);
    ASSERT_NE(why, std::string::npos) << err;
    const std::string line = err.substr(why, err.find('\n', why) - why);
    EXPECT_NE(line.find("nobody can see the local screen"), std::string::npos) << line;
    EXPECT_NE(line.find("VDOS_COM1 (or /COM1="), std::string::npos) << line;
    EXPECT_NE(err.find(kNoFossil, why), std::string::npos) << err;
    EXPECT_FALSE(bin_.Exists("ERROR007.ERR")) << Log();
    EXPECT_EQ(caller.Received(), "");
  }
}

// The BBS kills the door's launcher while a transfer runs: the door gets SIGHUP as its
// parent dies and ends as on a hang-up (reason 1), ending its transfer program (which
// ignores SIGHUP: it gets SIGKILL after the grace on the door's clock); nothing is
// deleted.
TEST_F(AnsdoorParent, TheDoorAndItsTransferEndWhenTheLauncherIsKilled) {
  if (!HasComCom()) GTEST_SKIP() << "no COMMAND.COM";
  CallerWithPacket();
  Adopting adopting;
  ScriptedCaller caller(Link::kSocketPair, testsupport::Coding::kPlain, kWait);
  DialOptions options = Door({{"VDOS_CLOCK", kVirtualClock}, {"VDOS_CONSOLE", "none"}});
  // A launcher that stays between the test and the door, as a BBS's does.
  options.args.insert(options.args.begin(), program_);
  options.args.insert(options.args.begin(),
                      {"-c", "\"$0\" \"$@\" & echo $! > door.tmp && mv door.tmp door.pid; wait"});
  options.program = "/bin/sh";
  caller.Dial(options);
  caller.Send("3DN");  // typed ahead: the virtual clock waits for nobody
  const pid_t sender = WaitForPidFile(caller, door_.Host("sender.pid"));
  ASSERT_GT(sender, 0);
  adopting.Track(sender);
  const pid_t door = static_cast<pid_t>(std::atoi(door_.Read("door.pid").c_str()));
  ASSERT_GT(door, 0);
  adopting.Track(door);

  ASSERT_EQ(kill(caller.pid(), SIGKILL), 0);
  EXPECT_EQ(caller.WaitForExit(), -1);
  const int status = adopting.WaitForEnd(door);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(Log().find("Carrier Lost"), std::string::npos) << Log();
  EXPECT_GE(adopting.WaitForEnd(sender), 0) << "the transfer program is still running";
  EXPECT_TRUE(fs::exists(door_.Host("answ0001/PKT.SU1")));
}

// The door killed with SIGKILL while its transfer program runs under COMMAND.COM:
// nothing of the door is left to end it, yet the interpreter and the transfer program
// are killed with it, and the packets stay in the mailbox.
TEST_F(AnsdoorParent, ATransferEndsWithADoorKilledWithSigkill) {
  if (!HasComCom()) GTEST_SKIP() << "no COMMAND.COM";
  CallerWithPacket();
  Adopting adopting;
  ScriptedCaller caller(Link::kSocketPair, testsupport::Coding::kPlain, kWait);
  caller.Dial(Door({{"VDOS_CLOCK", kVirtualClock}, {"VDOS_CONSOLE", "none"}}));
  caller.Send("3DN");
  const pid_t sender = WaitForPidFile(caller, door_.Host("sender.pid"));
  ASSERT_GT(sender, 0);
  adopting.Track(sender);

  ASSERT_EQ(kill(caller.pid(), SIGKILL), 0);
  EXPECT_EQ(caller.WaitForExit(), -1);
  const int status = adopting.WaitForEnd(sender);
  ASSERT_GE(status, 0) << "the transfer program is still running";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(fixture::ReadHostFile(door_.Host("answ0001/PKT.SU1")), std::string(2000, 'p'));
}

}  // namespace
