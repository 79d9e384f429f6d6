// The real ansdoor on the caller's line under real conditions: a caller who reads
// slowly or not at all, a cooked pseudo-terminal with its control keys, SIGTERM from
// the BBS, a telnet client that answers every change, a transfer program that hangs
// while the caller hangs up, real sz on a pseudo-terminal line, and a receiver whose
// last frame comes after the sender has ended. Deadlines the door keeps run on the
// virtual clock where the test would otherwise wait for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/line/telnet_codec.h"
#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"
#include "support/telnet_peer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Coding;
using testsupport::DialOptions;
using testsupport::Link;
using testsupport::ScriptedCaller;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kWait{30000};  // bound on anything the door does for a test
using testsupport::kMenuPrompt;
constexpr const char* kClosing = "Returning you to DEMO BBS";
constexpr const char* kVirtualClock = "virtual,2026-12-22T02:12:00";

using fixture::ReadHostFile;

// A process that is gone or only a zombie waiting for its reaper.
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

class AnsdoorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    const std::string interpreter = fixture::BinPath("COMMAND.COM");
    if (access(interpreter.c_str(), X_OK) == 0) fixture::CopyProgram("COMMAND.COM", bin_.host());
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
    dir.WriteCall();
    dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "sz -X *P", "sz --ymodem *P",
                        "zsend <COM*P >COM*P", "C:\\TMP\\"});
    dir.MakeMailbox(1);
    dir.WriteFile("answ0001/PKT.SU1", std::string(20000, 'p') + "\xFF\x18\r\n");
  }

  // The door on the caller's line; env after the default of no console of its own.
  DialOptions Door(std::vector<std::pair<std::string, std::string>> env,
                   DialOptions::LineOn lineOn = DialOptions::LineOn::kDescriptor3) const {
    DialOptions options;
    options.program = program_;
    options.args = {door_.dos(), "/N7"};
    options.cwd = door_.host();
    options.lineOn = lineOn;
    options.env = {{"VDOS_CONSOLE", "none"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unset.push_back("COMSPEC");
    options.stderrPath = bin_.Host("stderr.txt");
    return options;
  }

  void SendScript(const std::string& body) const {
    const std::string path = door_.Host("zsend");
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  std::string Log() const { return bin_.Read("ERROR007.ERR"); }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
};

// What the driver took reaches a caller who reads slowly, after the program has
// otherwise ended: the whole session typed ahead, read a little at a time.
TEST_F(AnsdoorLine, ASlowReaderGetsTheWholeSession) {
  for (const char* outBuff : {"OFF", "ON"}) {
    SCOPED_TRACE(outBuff);
    ScriptedCaller caller(Link::kSocketPair);
    caller.SetReceiveBuffer(1024);  // a few of the driver's writes fill it
    caller.Dial(Door({{"VDOS_CLOCK", "skip"}, {"OUTBUFF", outBuff}}));
    caller.Send("4");
    caller.ReadSlowly(512, Ms(20));  // the door has long written everything
    EXPECT_TRUE(caller.ReadToEnd()) << caller.Received().size();
    EXPECT_NE(caller.Received().find(kClosing), std::string::npos) << caller.Received().size();
    EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
  }
}

// A caller who never reads: the door sleeps through the transmit timeout and ends with
// reason 7, and its exit does not wait for the dead line longer than that timeout.
TEST_F(AnsdoorLine, ACallerWhoStopsReadingEndsWithTheTransmitTimeout) {
  ScriptedCaller caller(Link::kSocketPair);
  caller.SetReceiveBuffer(1024);
  caller.StopReading();
  // The line is full before the door starts: it takes nothing of what the door sends
  // (a screen gathered into one write would otherwise fit in what little it takes).
  const std::string filler(4096, 'f');
  for (std::size_t piece : {std::size_t{4096}, std::size_t{256}, std::size_t{1}}) {
    while (send(caller.DoorEnd(), filler.data(), piece, MSG_DONTWAIT) > 0) {
    }
  }
  caller.Dial(Door({{"VDOS_CLOCK", kVirtualClock}}));
  EXPECT_EQ(caller.WaitForExit(), 7) << caller.Signal();
  EXPECT_NE(Log().find("7"), std::string::npos) << Log();
}

// A pseudo-terminal handed over cooked: the door makes it raw, so Ctrl-C and Ctrl-Z are
// keys (no signal, no stop) and a key needs no Enter; the modes come back at the end.
TEST_F(AnsdoorLine, APseudoTerminalLineIsRawForTheDoorAndRestoredAfter) {
  ScriptedCaller caller(Link::kPseudoTerminal);
  caller.Dial(Door({{"VDOS_CLOCK", "skip"}}, DialOptions::LineOn::kTerminal));
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.Received();
  struct termios modes {};
  ASSERT_EQ(tcgetattr(caller.fd(), &modes), 0);
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
  caller.Send("\x03\x1A");
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.SinceMark();
  caller.Send("4");
  ASSERT_TRUE(caller.ReadUntil(kClosing, kWait)) << caller.SinceMark();
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
  ASSERT_EQ(tcgetattr(caller.fd(), &modes), 0);
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
}

// The BBS shuts the node down: the door ends as on a hang-up, through its one way out.
TEST_F(AnsdoorLine, SigtermEndsWithCarrierLostAndGivesTheTerminalBack) {
  ScriptedCaller caller(Link::kPseudoTerminal);
  caller.Dial(Door({{"VDOS_CLOCK", "skip"}}, DialOptions::LineOn::kTerminal));
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.Received();
  ASSERT_EQ(kill(caller.pid(), SIGTERM), 0);
  EXPECT_EQ(caller.WaitForExit(), 1) << caller.Signal();
  EXPECT_NE(Log().find("Carrier Lost"), std::string::npos) << Log();
  struct termios modes {};
  ASSERT_EQ(tcgetattr(caller.fd(), &modes), 0);
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
}

// A telnet client that answers every change of its state, and turns binary off and on
// again: the negotiation settles, AYT is answered, the menu works.
TEST_F(AnsdoorLine, TelnetNegotiationWithAMirroringClientSettles) {
  // The caller's own bytes, raw, and the telnet client is the test's: the door's line
  // is a telnet one all the same.
  ScriptedCaller caller(Link::kSocketPair, Coding::kPlain);
  caller.Dial(Door({{"VDOS_CLOCK", "skip"}, {"VDOS_COM1", "fd:3,telnet"}}));
  testsupport::MirroringTelnetPeer peer;
  std::size_t answered = 0;
  int commands = 0;
  auto answer = [&] {
    const std::string news = caller.Wire().substr(answered);
    answered = caller.Wire().size();
    for (std::size_t i = 0; i + 1 < news.size(); ++i) {
      if (news[i] == '\xFF' && static_cast<uint8_t>(news[i + 1]) >= 251) ++commands;
    }
    const std::string reply = peer.Answer(news);
    if (!reply.empty()) caller.SendRaw(reply);
  };
  ASSERT_TRUE(caller.ReadSome(kWait));
  answer();
  caller.SendRaw(std::string("\xFF\xFC\x00\xFF\xFB\x00\xFF\xF6", 8));
  while (caller.Wire().find(kMenuPrompt) == std::string::npos && caller.ReadSome(kWait)) {
    answer();
  }
  for (int quiet = 0; quiet < 3 && caller.ReadSome(Ms(200));) answer();
  answer();
  EXPECT_NE(caller.Wire().find("\r\n[Yes]\r\n"), std::string::npos);
  // The offer, the answers to the flip, and the few rounds the door answers a client
  // that takes acknowledgements for requests.
  EXPECT_LE(commands, 4 + 2 + 2 * platform::telnet::kMaxAnsweredChanges)
      << testing::PrintToString(caller.Wire().substr(0, 200));
  EXPECT_TRUE(peer.RemoteOn(0) && peer.LocalOn(0));  // binary both ways in the end
  caller.SendRaw("4");
  caller.ReadToEnd();
  EXPECT_NE(caller.Wire().find(kClosing), std::string::npos);
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
}

// A transfer program that ignores SIGHUP and never ends: the caller hangs up, or the
// BBS sends SIGTERM; the program's group gets SIGHUP, SIGKILL 5 s later on the door's
// clock, and the door ends with reason 1 and deletes nothing.
TEST_F(AnsdoorLine, AHangingTransferEndsWithTheCallOrTheDoor) {
  if (access(bin_.Host("COMMAND.COM").c_str(), X_OK) != 0) GTEST_SKIP() << "no COMMAND.COM";
  for (const bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "caller hangs up" : "SIGTERM");
    fs::remove(door_.Host("hang.pid"));
    SendScript("echo $$ > hang.pid\ntrap '' HUP\nexec sleep 3600");
    ScriptedCaller caller(Link::kSocketPair);
    caller.Dial(Door({{"VDOS_CLOCK", kVirtualClock}}));
    caller.Send("3DN");  // typed ahead: the virtual clock waits for nobody
    const auto deadline = Clock::now() + kWait;
    while (!fs::exists(door_.Host("hang.pid")) && Clock::now() < deadline) {
      caller.ReadSome(Ms(20));
    }
    std::string pidText = ReadHostFile(door_.Host("hang.pid"));
    for (int i = 0; i < 100 && pidText.find('\n') == std::string::npos; ++i) {
      caller.ReadSome(Ms(10));
      pidText = ReadHostFile(door_.Host("hang.pid"));
    }
    const pid_t sleeper = static_cast<pid_t>(std::atoi(pidText.c_str()));
    ASSERT_GT(sleeper, 0);
    if (hangUp) {
      caller.HangUp();
    } else {
      ASSERT_EQ(kill(caller.pid(), SIGTERM), 0);
      caller.ReadToEnd();
    }
    EXPECT_EQ(caller.WaitForExit(), 1) << caller.Signal();
    EXPECT_NE(Log().find("Carrier Lost"), std::string::npos) << Log();
    EXPECT_TRUE(Ended(sleeper));
    EXPECT_TRUE(fs::exists(door_.Host("answ0001/PKT.SU1")));
  }
}

// Real sz on a pseudo-terminal line that is the door's controlling terminal: it runs
// in the foreground (else it would stop on SIGTTIN), the caller's rz gets the packet,
// and the door has the terminal back for its menu.
TEST_F(AnsdoorLine, RealSzOnAPseudoTerminalLine) {
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP();
  if (access(bin_.Host("COMMAND.COM").c_str(), X_OK) != 0) GTEST_SKIP() << "no COMMAND.COM";
  SendScript("exec sz -b -q $(tr -d '\\r' < answer.bew | tr '\\\\' '/')");
  ScriptedCaller caller(Link::kPseudoTerminal);
  caller.Dial(Door({{"VDOS_CLOCK", "skip"}}, DialOptions::LineOn::kTerminal));
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.Received();
  caller.Send("3D");
  ASSERT_TRUE(caller.ReadUntil("Log off when done? ", kWait)) << caller.Received();
  caller.Send("N");
  ASSERT_TRUE(
      caller.ReadUntil("**\x18"
                       "B00",
                       kWait))
      << caller.Received();  // sz's ZRQINIT
  const std::string received = door_.Host("received");
  fs::create_directory(received);
  // The door's next screen may follow sz's over-and-out at once (its quiet wait runs on
  // the skipping clock): rz gets the line up to "OO", as a terminal program hands it.
  const std::size_t before = caller.Received().size();
  EXPECT_EQ(caller.ReceiveByZmodem({"/usr/bin/rz", "-b", "-q"}, received), 0);
  ASSERT_TRUE(caller.ReadUntil(" - Please Press a Key - ", kWait)) << caller.SinceMark();
  EXPECT_NE(caller.Received().find("Transfer successful!", before), std::string::npos);
  EXPECT_EQ(ReadHostFile(received + "/PKT.SU1"), std::string(20000, 'p') + "\xFF\x18\r\n");
  caller.Send(" ");
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.SinceMark();
  caller.Send("4");
  ASSERT_TRUE(caller.ReadUntil(kClosing, kWait)) << caller.SinceMark();
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
}

// A good download that stays on line, where the receiver's last frame (its ZFIN, which
// holds the menu key "2") comes again after the sender has ended: the door drops it,
// the caller's own keys afterwards work, and users.dat is as it was.
TEST_F(AnsdoorLine, TheReceiversLateFrameIsNoKey) {
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP();
  if (access(bin_.Host("COMMAND.COM").c_str(), X_OK) != 0) GTEST_SKIP() << "no COMMAND.COM";
  SendScript(
      "sz -b -q $(tr -d '\\r' < answer.bew | tr '\\\\' '/')\nrc=$?\ntouch sz.done\nexit $rc");
  const std::string usersBefore = ReadHostFile(door_.Host("users.dat"));
  ScriptedCaller caller(Link::kSocketPair);
  caller.Dial(Door({{"VDOS_CLOCK", "skip"}}));
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.Received();
  caller.Send("3D");
  ASSERT_TRUE(caller.ReadUntil("Log off when done? ", kWait)) << caller.Received();
  caller.Send("N");
  // rz behind a relay of the test's, which keeps what rz wrote last.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string received = door_.Host("received");
  fs::create_directory(received);
  const pid_t rz = fork();
  if (rz == 0) {
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    if (chdir(received.c_str()) != 0) _exit(126);
    execl("/usr/bin/rz", "rz", "-b", "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  std::string lastFrame;
  int status = 0;
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline && waitpid(rz, &status, WNOHANG) != rz) {
    pollfd p[2] = {{caller.fd(), POLLIN, 0}, {pair[0], POLLIN, 0}};
    poll(p, 2, 20);
    char buffer[8192];
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(caller.fd(), buffer, sizeof buffer);
      if (n > 0) {
        ASSERT_EQ(write(pair[0], buffer, static_cast<std::size_t>(n)), n);
      }
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(pair[0], buffer, sizeof buffer);
      if (n > 0) {
        const std::string chunk(buffer, static_cast<std::size_t>(n));
        if (chunk.find("B08") != std::string::npos) lastFrame = chunk;
        caller.SendRaw(chunk);
      }
    }
  }
  close(pair[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(lastFrame.find("B0800000000022d"), std::string::npos) << lastFrame;
  while (!fs::exists(door_.Host("sz.done")) && Clock::now() < deadline) {
    caller.ReadSome(Ms(10));
  }
  caller.SendRaw(lastFrame);  // after sz has ended
  const std::size_t after = caller.Received().size();
  ASSERT_TRUE(caller.ReadUntil(" - Please Press a Key - ", kWait)) << caller.Received();
  EXPECT_NE(caller.Received().find("Transfer successful!", after), std::string::npos);
  caller.Send(" ");
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.SinceMark();
  caller.Send("4");
  ASSERT_TRUE(caller.ReadUntil(kClosing, kWait)) << caller.SinceMark();
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
  EXPECT_EQ(ReadHostFile(door_.Host("users.dat")), usersBefore);
  EXPECT_TRUE(fs::is_directory(door_.Host("answ0001")));
  EXPECT_EQ(ReadHostFile(received + "/PKT.SU1"), std::string(20000, 'p') + "\xFF\x18\r\n");
}

// The sysop's watching terminal is suspended (output stopped, as Ctrl-S leaves it): the
// door goes on serving the caller and notices the hang-up; once the terminal takes
// bytes again it is brought up to the current screen.
TEST_F(AnsdoorLine, AStuckSysopViewNeverHoldsTheDoor) {
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "caller hangs up" : "caller stays");
    int viewMaster = -1;
    int viewSlave = -1;
    ASSERT_EQ(openpty(&viewMaster, &viewSlave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcflow(viewSlave, TCOOFF), 0);
    char name[64] = {};
    ASSERT_EQ(ttyname_r(viewSlave, name, sizeof name), 0);
    ScriptedCaller caller(Link::kSocketPair);
    caller.Dial(Door({{"VDOS_CLOCK", "skip"}, {"VDOS_CONSOLE", name}}));
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, kWait)) << caller.Received();
    if (hangUp) {
      caller.HangUp();
      EXPECT_EQ(caller.WaitForExit(), 1) << caller.Signal();
      EXPECT_NE(Log().find("Carrier Lost"), std::string::npos) << Log();
    } else {
      ASSERT_EQ(tcflow(viewSlave, TCOON), 0);
      std::string view;
      const auto deadline = Clock::now() + kWait;
      while (view.find("Choice") == std::string::npos && Clock::now() < deadline) {
        caller.Send("x");  // the door wakes and shows its screen again
        pollfd p{viewMaster, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
          char buffer[65536];
          const ssize_t n = read(viewMaster, buffer, sizeof buffer);
          if (n > 0) view.append(buffer, static_cast<std::size_t>(n));
        }
      }
      EXPECT_NE(view.find("Choice"), std::string::npos);
      caller.Send("4");
      caller.ReadToEnd();
      EXPECT_EQ(caller.WaitForExit(), 0) << caller.Signal();
    }
    close(viewMaster);
    close(viewSlave);
  }
}

}  // namespace
