// The real ansdoor with a remote caller: a scripted caller on one end of a socket pair,
// the door's FOSSIL driver on the other (an inherited descriptor, or standard input and
// output), the local screen in memory only and the program's own waits skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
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

class AnsdoorRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = bin_.Host("ansdoor");
    fs::copy_file(fixture::BinPath("ansdoor"), program_);
    fs::permissions(program_, fs::perms::owner_all);
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 0, 1, 'z'}});
    fixture::Dorinfo info;
    info.port = "COM1";
    dir.WriteDorinfo(info);
    dir.WriteExitInfo(fixture::ExitInfo{});
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  }

  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the door with its line on fd 3 ("fd:3") or on its standard input and output.
  void Start(const std::string& binding) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    const bool onStdio = binding.starts_with("stdio");
    const std::vector<std::string> args = {program_, door_.dos(), "/N7"};
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(onStdio ? fds[1] : devNull, 0);
      dup2(onStdio ? fds[1] : devNull, 1);
      dup2(devNull, 2);
      if (!onStdio) dup2(fds[1], kLineFd);  // dup2 clears close-on-exec
      if (chdir(door_.host().c_str()) != 0) _exit(126);
      setenv("VDOS_COM1", binding.c_str(), 1);
      setenv("VDOS_CONSOLE", "none", 1);
      setenv("VDOS_CLOCK", "skip", 1);
      unsetenv("BV_DEBUG");
      unsetenv("RASEM");
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program_.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    deadline_ = NowMs() + kDeadlineMs;
  }

  // Reads what the door sends until text appears, the line ends or the deadline.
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

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
  int caller_ = -1;
  pid_t pid_ = -1;
  int64_t deadline_ = 0;
  std::string screen_;
};

TEST_F(AnsdoorRemote, CallerReachesTheMenuAndLeaves) {
  for (const std::string binding : {"fd:3", "stdio"}) {
    SCOPED_TRACE(binding);
    screen_.clear();
    Start(binding);
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
    EXPECT_NE(screen_.find("\x1b[0;1;33;40m"), std::string::npos);
    EXPECT_NE(screen_.find("\x1b[0;1;32;40mEnter your Choice - "), std::string::npos);
    Send("4");
    ReadToEnd();
    EXPECT_NE(screen_.find("Returning you to DEMO BBS"), std::string::npos) << screen_;
    EXPECT_EQ(Wait(), 0);
    close(caller_);
    caller_ = -1;
  }
}

TEST_F(AnsdoorRemote, CallerHangingUpAtTheMenuEndsWithCarrierLost) {
  Start("fd:3");
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  close(caller_);
  caller_ = -1;
  EXPECT_EQ(Wait(), 1);
  const std::string log = bin_.Read("ERROR007.ERR");
  EXPECT_NE(log.find("Carrier Lost"), std::string::npos) << log;
}

TEST_F(AnsdoorRemote, TelnetLineNegotiatesAndEscapes) {
  Start("fd:3,telnet");
  // The offer comes first, before any text.
  ASSERT_TRUE(ReadUntil("\xFF\xFD"));
  EXPECT_EQ(screen_.rfind(std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12), 0),
            0u)
      << screen_;
  // The caller agrees, asks for something else, and sends an escaped 0xFF (not a menu
  // key) and a key behind a subnegotiation.
  Send(std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00", 12));
  Send("\xFF\xFD\x1F");  // DO NAWS: refused
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  ASSERT_TRUE(ReadUntil("\xFF\xFC\x1F")) << screen_;
  EXPECT_EQ(screen_.find("\xFF\xFB\x01", 3), std::string::npos);  // agreement not acknowledged
  Send("\xFF\xFF\xFF\xFA\x18\x01xterm\xFF\xF0");
  Send("4");
  ReadToEnd();
  EXPECT_NE(screen_.find("Returning you to DEMO BBS"), std::string::npos);
  EXPECT_EQ(Wait(), 0);
}

}  // namespace
