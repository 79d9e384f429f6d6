// The README's recipes for a sysop, run as written: a BBS that runs the door on a
// pseudo-terminal as standard input and output with an environment of its own; taking
// calls with socat on a raw telnet line (the scripted caller on both); a caller trying a
// download with socat and rz.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

using testsupport::kMenuPrompt;
constexpr const char* kClosing = "Returning you to DEMO BBS";
constexpr int kDeadlineMs = 30000;

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int WaitFor(pid_t pid, int64_t deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (NowMs() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    pollfd none{-1, 0, 0};
    poll(&none, 0, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A TCP port nothing listens on just now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  close(s);
  return ntohs(a.sin_port);
}

class SysopRecipes : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
    dir.WriteCall(fixture::RemoteDorinfo(), "\n");
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    dir.MakeMailbox(1, {{"PKT.SU1", 3000}, {"PKT.MO2", 700}});
    bin_ = fixture::BinDir();
  }

  // The door on a pseudo-terminal that is its standard input, output and error, with
  // the environment the BBS gives it (only what is listed). The screen is the caller's.
  int RunOnPty(const std::vector<std::pair<std::string, std::string>>& env, std::string& screen) {
    testsupport::ScriptedCaller caller(testsupport::Link::kPseudoTerminal);
    testsupport::DialOptions options;
    options.program = bin_ + "/ansdoor";
    options.args = {door_.host() + "/"};
    options.cwd = door_.host();
    options.lineOn = testsupport::DialOptions::LineOn::kTerminal;
    options.bindLine = false;
    options.clearEnvironment = true;
    options.env = env;
    options.unset = {};
    caller.Dial(options);
    if (caller.ReadUntil(kMenuPrompt)) {
      // "4" and Enter: a pty still in line mode delivers it too.
      caller.Send("4\r");
      caller.ReadUntil(kClosing);
    }
    const int code = caller.WaitForExit();
    screen = caller.Received();
    return code;
  }

  testsupport::DosTempDir door_;
  std::string bin_;
};

TEST_F(SysopRecipes, APtyAsStandardInputAndOutputWithVdosCom1Stdio) {
  std::string screen;
  const int code = RunOnPty({{"VDOS_COM1", "stdio"},
                             {"PATH", bin_ + ":/usr/bin:/bin"},
                             {"VDOS_CLOCK", "skip"},
                             {"VDOS_DRIVE_Q", "/no/such/dir"}},
                            screen);
  EXPECT_EQ(code, 0) << screen;
  // The setting not understood is told on standard error, which is the caller's line
  // here: the caller sees nothing of it.
  EXPECT_EQ(screen.find("no such host directory"), std::string::npos) << screen;
  EXPECT_NE(screen.find(kMenuPrompt), std::string::npos) << screen;
  EXPECT_NE(screen.find(kClosing), std::string::npos) << screen;
}

TEST_F(SysopRecipes, APtyWithoutVdosCom1IsTheSysopsScreenAndNoFossil) {
  std::string screen;
  const int code = RunOnPty({{"PATH", "/usr/bin:/bin"}, {"VDOS_CLOCK", "skip"}}, screen);
  EXPECT_EQ(code, 0);
  EXPECT_NE(screen.find("Fossil not detected!"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kMenuPrompt), std::string::npos);
}

// cd DOORDIR && socat TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr,fork EXEC:"ansdoor DROPDIR/"
// with VDOS_COM1=stdio,telnet: a caller's telnet reaches the menu and leaves.
TEST_F(SysopRecipes, TakingCallsWithSocatOnATelnetLine) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  const int port = FreePort();
  const pid_t socat = fork();
  if (socat == 0) {
    setenv("VDOS_COM1", "stdio,telnet", 1);
    setenv("VDOS_CLOCK", "skip", 1);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    const std::string exec = "EXEC:" + bin_ + "/ansdoor " + door_.host() + "/";
    if (chdir(door_.host().c_str()) != 0) _exit(126);
    execl("/usr/bin/socat", "socat", listen.c_str(), exec.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const int64_t deadline = NowMs() + kDeadlineMs;
  testsupport::ScriptedCaller caller(testsupport::Link::kConnecting, testsupport::Coding::kTelnet);
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  EXPECT_EQ(static_cast<uint8_t>(caller.Wire()[0]), 0xFF) << "no telnet offer";
  caller.Send("4");
  EXPECT_TRUE(caller.ReadToEnd());
  EXPECT_NE(caller.Received().find(kClosing), std::string::npos);
  EXPECT_EQ(WaitFor(socat, deadline), 0);
}

// The caller's side: socat TCP:HOST:PORT SYSTEM:'printf 3DN; rz -b -q && sleep 1 &&
// printf x4; cat >/dev/null' on a line without telnet: once the line has been quiet after
// the transfer, "x" answers the key prompt and "4" leaves. (socat takes quotes out of
// its address, so a quoted " 4" would reach the door as "4" alone.)
TEST_F(SysopRecipes, ACallerDownloadsWithSocatAndRz) {
  if (access("/usr/bin/socat", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) {
    GTEST_SKIP() << "socat or lrzsz is not installed";
  }
  const int port = FreePort();
  const pid_t socat = fork();
  if (socat == 0) {
    setenv("VDOS_COM1", "stdio", 1);
    setenv("VDOS_CLOCK", "skip", 1);
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    const std::string exec = "EXEC:" + bin_ + "/ansdoor " + door_.host() + "/";
    if (chdir(door_.host().c_str()) != 0) _exit(126);
    execl("/usr/bin/socat", "socat", listen.c_str(), exec.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const int64_t deadline = NowMs() + kDeadlineMs;
  testsupport::DosTempDir received;
  const std::string connect = "TCP:127.0.0.1:" + std::to_string(port);
  fixture::RunResult caller;
  // Until socat listens, the caller's socat is refused at once.
  while (caller.exitCode != 0 && NowMs() < deadline) {
    caller = fixture::Run(
        "/usr/bin/socat",
        {connect, "SYSTEM:printf 3DN; rz -b -q && sleep 1 && printf x4; cat >/dev/null"},
        received.host());
    if (caller.err.find("Connection refused") == std::string::npos) break;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 20);
  }
  EXPECT_EQ(caller.exitCode, 0) << caller.err;
  EXPECT_EQ(WaitFor(socat, deadline), 0);
  EXPECT_EQ(fs::file_size(received.Host("PKT.SU1")), 3000u);
  EXPECT_EQ(fs::file_size(received.Host("PKT.MO2")), 700u);
  EXPECT_FALSE(fs::exists(door_.Host("answ0001/PKT.SU1")));
}

}  // namespace
