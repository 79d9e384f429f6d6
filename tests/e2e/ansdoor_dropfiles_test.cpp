// The real ansdoor under each drop file a Linux BBS writes, a scripted caller on a
// socket pair: DOOR32.SYS handing over its socket (a plain and a telnet caller) or
// standard input and output, DOOR.SYS and DORINFO2.DEF as a real BBS wrote them; each
// caller reaches the menu and leaves. The local screen is in memory only and the
// program's own waits are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLineFd = 3;
constexpr int kDeadlineMs = 30000;  // the whole call, for a door that stops talking
constexpr const char* kMenuPrompt = "Enter your Choice - ";

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Sample(const std::string& name) {
  std::ifstream in(std::string(ANS_SOURCE_DIR) + "/tests/data/dropfiles/enigma/" + name,
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Line 2 of a DOOR32.SYS replaced: the handle.
std::string WithHandle(const std::string& door32, const std::string& handle) {
  const std::size_t first = door32.find("\r\n");
  const std::size_t second = door32.find("\r\n", first + 2);
  return door32.substr(0, first + 2) + handle + door32.substr(second);
}

struct Launch {
  std::vector<std::string> args;  // after the drop directory
  std::vector<std::pair<std::string, std::string>> env;
  bool onStdio = false;    // the caller's end is also the door's standard input and output
  std::string stderrFile{};  // where standard error goes (the BBS's log); empty: nowhere
};

class AnsdoorDropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = bin_.Host("ansdoor");
    fs::copy_file(fixture::BinPath("ansdoor"), program_);
    fs::permissions(program_, fs::perms::owner_all);
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 0, 1, 'z'}, {"Mary Mary", 0, 1, 'z'}});
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    // Display codes: the caller's name, and two that need EXITINFO.BBS.
    dir.WriteFile("answer.hlp",
                  "Hello \x06"
                  "A, flags \x06"
                  "H, birthday \x06"
                  "D.\r\n");
  }

  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start(const Launch& launch) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    std::vector<std::string> args = {program_, drop_.dos()};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(launch.onStdio ? fds[1] : devNull, 0);
      dup2(launch.onStdio ? fds[1] : devNull, 1);
      const int log = launch.stderrFile.empty()
                          ? devNull
                          : open(launch.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 2);
      if (!launch.onStdio) dup2(fds[1], kLineFd);  // dup2 clears close-on-exec
      if (chdir(door_.host().c_str()) != 0) _exit(126);
      for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
      setenv("VDOS_CONSOLE", "none", 1);
      setenv("VDOS_CLOCK", "skip", 1);
      setenv("BV_DEBUG", "ON", 1);
      unsetenv("RASEM");
      for (const auto& [name, value] : launch.env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program_.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    deadline_ = NowMs() + kDeadlineMs;
  }

  // As a BBS runs doors on a pseudo-terminal: the door's controlling terminal on all three
  // standard streams, left in cooked mode, and none of the door's settings in the
  // environment.
  void StartOnPty() {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    caller_ = master;
    const std::vector<std::string> args = {program_, drop_.dos()};
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
      if (slave > 2) close(slave);
      if (chdir(door_.host().c_str()) != 0) _exit(126);
      for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
      unsetenv("VDOS_CONSOLE");
      unsetenv("RASEM");
      setenv("VDOS_CLOCK", "skip", 1);
      setenv("BV_DEBUG", "ON", 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program_.c_str(), argv.data());
      _exit(127);
    }
    close(slave);
    deadline_ = NowMs() + kDeadlineMs;
  }

  bool ReadUntil(const std::string& text) {
    while (screen_.find(text) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    return true;
  }
  void ReadToEnd() {
    while (ReadSome()) {
    }
  }
  bool ReadSome() {
    const int64_t left = deadline_ - NowMs();
    if (left <= 0) return false;
    pollfd p{caller_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(caller_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int Wait() {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (NowMs() > deadline_) return -2;
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);  // the door's own end: an outside process, bounded by the deadline
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // To the menu, "4" to leave, the closing screen and a normal end.
  void MenuAndOut(const std::string& bbsName) {
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
    Send("4");
    ReadToEnd();
    EXPECT_NE(screen_.find("Returning you to " + bbsName), std::string::npos) << screen_;
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(screen_.find("User Not Found!"), std::string::npos);
  }
  std::string DebugLog(const std::string& node = "001") const {
    return bin_.Read("DEBUG" + node + ".BVK");
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::DosTempDir drop_;
  std::string program_;
  int caller_ = -1;
  pid_t pid_ = -1;
  int64_t deadline_ = 0;
  std::string screen_;
};

TEST_F(AnsdoorDropFiles, Door32SocketWithAPlainCaller) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), std::to_string(kLineFd)));
  Start({});
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  // No offers of the door's own: the BBS negotiated the connection.
  EXPECT_EQ(screen_.find('\xFF'), std::string::npos);
  MenuAndOut("TEST ENIGMA BBS");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Drop file: DOOR32.SYS in "), std::string::npos) << log;
  EXPECT_NE(log.find("Caller's line: telnet socket 3, no offers of our own"), std::string::npos);
}

TEST_F(AnsdoorDropFiles, Door32WithoutExitInfoShowsHelpWithItsCodesNotAvailable) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), std::to_string(kLineFd)));
  Start({});
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  Send("?");
  ASSERT_TRUE(ReadUntil("Please Press ENTER to continue")) << screen_;
  EXPECT_NE(screen_.find("Hello John Smith, flags N/A, birthday N/A."), std::string::npos)
      << screen_;
  Send("\r");
  MenuAndOut("TEST ENIGMA BBS");
}

TEST_F(AnsdoorDropFiles, Door32SocketWithATelnetCaller) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), std::to_string(kLineFd)));
  Start({});
  // The caller's client goes on negotiating: a window size, terminal type and a request
  // the door refuses; none of it reaches the menu as a key.
  Send(std::string("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 12));
  Send(std::string("\xFF\xFA\x18\x00xterm\xFF\xF0\xFF\xFD\x05", 14));
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  ASSERT_TRUE(ReadUntil("\xFF\xFC\x05")) << screen_;           // WONT STATUS
  EXPECT_NE(screen_.find("\xFF\xFE\x1F"), std::string::npos);  // DONT NAWS
  // Only answers: the door offers nothing of its own.
  EXPECT_EQ(screen_.find("\xFF\xFB\x01"), std::string::npos);
  EXPECT_EQ(screen_.find("\xFF\xFD\x00"), std::string::npos);
  Send("\xFF\xFF");  // a 0xFF typed: no menu key
  MenuAndOut("TEST ENIGMA BBS");
}

TEST_F(AnsdoorDropFiles, Door32WithoutAHandleTakesStandardInputAndOutput) {
  drop_.Write("door32.sys", Sample("door32.sys"));
  Start({.args = {}, .env = {}, .onStdio = true});
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog().find("Caller's line: handle -1, standard input and output"),
            std::string::npos);
}

TEST_F(AnsdoorDropFiles, Door32WithoutAHandleOnTheBbsPseudoTerminal) {
  drop_.Write("door32.sys", Sample("door32.sys"));
  StartOnPty();
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  // Keys without Enter, Ctrl-C a key and no signal: the line is raw.
  Send("\x03");
  Send("4");
  ReadToEnd();  // the pty's end reads as EIO once the door has gone
  EXPECT_NE(screen_.find("Returning you to TEST ENIGMA BBS"), std::string::npos) << screen_;
  EXPECT_EQ(Wait(), 0);
  // The terminal was the caller's: no frame of the sysop's view was drawn on it.
  EXPECT_EQ(screen_.find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(DebugLog().find("Caller's line: handle -1, standard input and output"),
            std::string::npos);
}

TEST_F(AnsdoorDropFiles, Door32HandleThatIsNoSocketEndsAsWithoutFossil) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), "9"));
  Start({.args = {}, .env = {}, .onStdio = false, .stderrFile = bin_.Host("stderr.log")});
  close(caller_);
  caller_ = -1;
  EXPECT_EQ(Wait(), 0);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("DOOR32.SYS handle 9 is no open socket"), std::string::npos) << log;
  // The BBS's log has the warning, then the door's own about the FOSSIL driver.
  const std::string stderrText = bin_.Read("stderr.log");
  const std::size_t warning = stderrText.find("WARNING!   DOOR32.SYS handle 9 is no open socket");
  EXPECT_NE(warning, std::string::npos) << stderrText;
  EXPECT_NE(stderrText.find("WARNING!   Fossil not detected!", warning), std::string::npos)
      << stderrText;
}

TEST_F(AnsdoorDropFiles, Door32NodeLineNamesTheNode) {
  std::string door32 = WithHandle(Sample("door32.sys"), std::to_string(kLineFd));
  door32.replace(door32.rfind("1\r\n"), 1, "4");
  drop_.Write("door32.sys", door32);
  Start({});
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog("004").find("GetDorinfo completed successfully!"), std::string::npos);
}

TEST_F(AnsdoorDropFiles, BbsWaitingForTheDoorToConnect) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // The BBS's drop file says standard input and output; VDOS_COM1 decides.
  drop_.Write("door32.sys", Sample("door32.sys"));
  Start({.args = {}, .env = {{"VDOS_COM1", "connect:127.0.0.1:" + port}}, .onStdio = false});
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kDeadlineMs), 1);
  close(caller_);
  caller_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(caller_, 0);
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog().find("Caller's line: VDOS_COM1 is set, handle -1 not used"),
            std::string::npos);
}

TEST_F(AnsdoorDropFiles, DoorSysAsALinuxBbsWroteIt) {
  drop_.Write("DOOR.SYS", Sample("DOOR.SYS"));
  Start({.args = {}, .env = {{"VDOS_COM1", "fd:3"}}, .onStdio = false});
  MenuAndOut("BBS");
  EXPECT_NE(DebugLog().find("Door.Sys is a GAP/PCBoard Style"), std::string::npos);
}

TEST_F(AnsdoorDropFiles, DorinfoOfTheNodeWithExitInfo) {
  drop_.Write("DORINFO2.DEF", Sample("DORINFO2.DEF"));
  fixture::DoorDir drop(drop_.host());
  drop.WriteExitInfo(fixture::ExitInfo{});
  Start({.args = {"/N2"}, .env = {{"VDOS_COM1", "fd:3"}}, .onStdio = false});
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog("002").find("Drop file: DORINFO2.DEF in "), std::string::npos);
}

TEST_F(AnsdoorDropFiles, DorinfoOneWithoutExitInfoStillEndsWithReasonFive) {
  drop_.Write("DORINFO1.DEF", Sample("DORINFO1.DEF"));
  drop_.Write("door32.sys", Sample("door32.sys"));
  Start({.args = {}, .env = {{"VDOS_COM1", "fd:3"}}, .onStdio = false});
  EXPECT_EQ(Wait(), 5);
}

}  // namespace
