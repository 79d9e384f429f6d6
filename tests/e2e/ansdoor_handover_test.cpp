// The real ansdoor on the line each BBS really hands over: a DOOR32.SYS socket carries
// the door's bytes as they are (0xFF too) unless VDOS_COM1=dropfile,iac asks for the
// telnet coding; a DOOR32.SYS saying local mode (comm type 0) with the line named on the
// command line, as a BBS that substitutes only in arguments and replaces the environment
// starts the door; connect: to a BBS waiting on a Unix-domain socket. The local screen
// is in memory only and the program's own waits are skipped.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLineFd = 3;  // where the caller's socket is handed over
using testsupport::kMenuPrompt;
constexpr int kBbsWaitMs = 30000;

// The drop files as the BBSes wrote them (LF line ends), the socket's handle made 3.
const std::string kSynchronetSocket =
    "2\n3\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nTest Caller\nTest Caller\n50\n"
    "239\n1\n1\n";
const std::string kSynchronetStdio =
    "0\n-1\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nTest Caller\nTest Caller\n50\n"
    "239\n1\n1\n";
// WWIV: comm type 0 in every mode, its socket's number on line 2 (not open here).
const std::string kWwiv = "0\n6\n38400\nWWIV 5.9.0\n1\nJohn Doe\nSYSOP\n255\n15180\n1\n1\n";

// Three 0xFF between two marks: what the door shows of answer.hlp.
const std::string kFfs = "<\xFF\xFF\xFF>";

class AnsdoorHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"Test Caller", 0, 1, 'z'}, {"John Doe", 0, 1, 'z'}});
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    dir.WriteFile("answer.hlp", "Help " + kFfs + "\r\n");
  }

  testsupport::DialOptions Options(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env) {
    testsupport::DialOptions options;
    options.program = program_;
    options.args = {drop_.dos()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.cwd = door_.host();
    options.bindLine = false;
    options.env = {{"VDOS_CONSOLE", "none"}, {"VDOS_CLOCK", "skip"}, {"BV_DEBUG", "ON"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.stderrPath = bin_.Host("stderr.log");
    return options;
  }

  // To the menu, "4" to leave, the closing screen and a normal end.
  static void MenuAndOut(testsupport::ScriptedCaller& caller) {
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    caller.Send("4");
    caller.ReadToEnd();
    EXPECT_NE(caller.Received().find("Returning you to "), std::string::npos) << caller.Received();
    EXPECT_EQ(caller.WaitForExit(), 0);
  }

  std::string DebugLog() const { return bin_.Read("DEBUG001.BVK"); }
  std::string Stderr() const { return bin_.Read("stderr.log"); }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::DosTempDir drop_;
  std::string program_;
};

TEST_F(AnsdoorHandOver, Door32SocketCarriesTheBytesAsTheyAreUnlessIacIsAsked) {
  struct Row {
    const char* setting;  // VDOS_COM1; nullptr: unset
    std::string onWire;   // the help's three 0xFF as the caller's side gets them
    std::string logged;
  };
  const Row rows[] = {
      {nullptr, kFfs, "Caller's line: socket 3, plain data"},
      {"dropfile,iac", "<" + std::string(6, '\xFF') + ">",
       "Caller's line: socket 3, telnet coded, no offers of our own"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting == nullptr ? "unset" : row.setting);
    drop_.Write("DOOR32.SYS", kSynchronetSocket);
    testsupport::ScriptedCaller caller;
    std::vector<std::pair<std::string, std::string>> env;
    if (row.setting != nullptr) env.emplace_back("VDOS_COM1", row.setting);
    caller.Dial(Options({}, env));
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    caller.Send("?");
    ASSERT_TRUE(caller.ReadUntil("Please Press ENTER to continue")) << caller.Received();
    EXPECT_NE(caller.Wire().find("Help " + row.onWire + "\r\n"), std::string::npos)
        << caller.Wire();
    // Nothing of the door's own telnet before it.
    EXPECT_EQ(caller.Wire().find("\xFF\xFB"), std::string::npos);
    caller.Send("\r");
    MenuAndOut(caller);
    EXPECT_NE(DebugLog().find(row.logged), std::string::npos) << DebugLog();
    fs::remove(bin_.Host("DEBUG001.BVK"));
  }
}

// Comm type 0 (local mode), the line named only on the command line, the environment
// replaced by the BBS and holding a stale VDOS_COM1 the argument wins over.
TEST_F(AnsdoorHandOver, CommTypeZeroWithTheLineOnTheCommandLineReachesTheCaller) {
  struct Row {
    const char* bbs;
    std::string door32;
    std::string comArgument;
    testsupport::DialOptions::LineOn lineOn;
  };
  const Row rows[] = {
      {"WWIV", kWwiv, "/COM1=fd:3", testsupport::DialOptions::LineOn::kDescriptor3},
      {"Synchronet", kSynchronetStdio, "/com1=stdio", testsupport::DialOptions::LineOn::kStdio},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bbs);
    drop_.Write("DOOR32.SYS", row.door32);
    testsupport::ScriptedCaller caller;
    testsupport::DialOptions options =
        Options({row.comArgument, "/CONSOLE=none", "/clock=skip", "/DEBUG", "/COLOUR=on"}, {});
    options.lineOn = row.lineOn;
    options.clearEnvironment = true;
    options.env = {{"VDOS_COM1", "fd:9"}};
    caller.Dial(options);
    MenuAndOut(caller);
    EXPECT_NE(DebugLog().find("Caller's line: VDOS_COM1 is set, comm type 0 (local mode) not used"),
              std::string::npos)
        << DebugLog();
    EXPECT_NE(Stderr().find("ansdoor: /COLOUR=on is not understood (/COM<1-8>=, /CONSOLE=, "
                            "/DRIVE<letter>=, /CLOCK=, /LOGDIR=, /PUBLISH=, /WATCHDIR=, "
                            "/WATCHGROUP=): ignored\n"),
              std::string::npos)
        << Stderr();
    fs::remove(bin_.Host("DEBUG001.BVK"));
  }
}

// A BBS waiting on a Unix-domain socket for the door to connect (WWIV's SOCK_UNIX mode).
class UnixBbs {
 public:
  explicit UnixBbs(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    listening_ = listener_ >= 0 &&
                 bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 1) == 0;
  }
  ~UnixBbs() {
    if (listener_ >= 0) close(listener_);
    if (line_ >= 0) close(line_);
  }
  UnixBbs(const UnixBbs&) = delete;
  UnixBbs& operator=(const UnixBbs&) = delete;
  bool Listening() const { return listening_; }

  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kBbsWaitMs) != 1) return false;
    line_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return line_ >= 0;
  }
  // Reads until text came (true) or the line ends or the bound passes (false).
  bool ReadUntil(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBbsWaitMs);
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      pollfd p{line_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
      char buffer[4096];
      const ssize_t n = read(line_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Send(const std::string& keys) {
    ASSERT_EQ(write(line_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  const std::string& Received() const { return received_; }

 private:
  int listener_ = -1;
  int line_ = -1;
  bool listening_ = false;
  std::string received_;
};

TEST_F(AnsdoorHandOver, ConnectsToABbsOnAUnixDomainSocket) {
  drop_.Write("DOOR32.SYS", kWwiv);
  const std::string path = drop_.host() + "/node1.sock";
  UnixBbs bbs(path);
  ASSERT_TRUE(bbs.Listening());
  // Started as a BBS that substitutes the path only in arguments; the launcher's own
  // listener stays unused.
  testsupport::ScriptedCaller launcher(testsupport::Link::kListening);
  launcher.Dial(Options({"/COM1=connect:" + path}, {}));
  ASSERT_TRUE(bbs.Accept()) << Stderr();
  ASSERT_TRUE(bbs.ReadUntil(kMenuPrompt)) << bbs.Received();
  bbs.Send("?");
  ASSERT_TRUE(bbs.ReadUntil("Please Press ENTER to continue")) << bbs.Received();
  EXPECT_NE(bbs.Received().find("Help " + kFfs), std::string::npos);  // plain data
  bbs.Send("\r");
  ASSERT_TRUE(bbs.ReadUntil(kMenuPrompt));
  bbs.Send("4");
  EXPECT_FALSE(bbs.ReadUntil("never sent"));  // to the end of the line
  EXPECT_NE(bbs.Received().find("Returning you to WWIV 5.9.0"), std::string::npos)
      << bbs.Received();
  EXPECT_EQ(launcher.WaitForExit(), 0);
}

TEST_F(AnsdoorHandOver, ASocketPathThatCannotBeReachedIsNamed) {
  drop_.Write("DOOR32.SYS", kWwiv);
  const std::string missing = drop_.host() + "/none.sock";
  const std::string tooLong = drop_.host() + "/" + std::string(120, 's') + ".sock";
  struct Row {
    std::string path;
    std::string named;
  };
  const Row rows[] = {
      {missing, "VDOS_COM: cannot connect to " + missing + ": No such file or directory"},
      {tooLong, "VDOS_COM: the socket path " + tooLong + " is longer than 107 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    testsupport::ScriptedCaller launcher(testsupport::Link::kListening);
    launcher.Dial(Options({}, {{"VDOS_COM1", "connect:" + row.path}}));
    EXPECT_EQ(launcher.WaitForExit(), 0);  // as a door without a FOSSIL driver ends
    EXPECT_NE(Stderr().find(row.named), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("the BBS at " + row.path + " does not take the door's connection"),
              std::string::npos)
        << Stderr();
    EXPECT_NE(Stderr().find("Fossil not detected"), std::string::npos) << Stderr();
  }
}

TEST_F(AnsdoorHandOver, HelpWithSettingsTouchesNothing) {
  const fixture::RunResult r =
      fixture::Run(program_, {"--help", "/COM1=stdio", "/FOO=bar"}, door_.host());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("usage: ansdoor", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("/COM<n>=<value>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",iac"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(bin_.Host("DEBUG001.BVK")));
}

}  // namespace
