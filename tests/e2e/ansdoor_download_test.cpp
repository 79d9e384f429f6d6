// The real ansdoor sending packets to a remote caller: the caller on one end of a socket
// pair, the door's line on the other; the door runs its Zmodem template through
// COMMAND.COM, which starts the sysop's send script with the line as <COM1 >COM1, and
// the caller receives with lrzsz's rz. The packets must arrive byte for byte and leave
// the mailbox.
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
constexpr int kDeadlineMs = 60000;  // the whole call, for a door or transfer that stops
constexpr const char* kMenuPrompt = "Enter your Choice - ";
constexpr const char* kChoicePrompt = "uit : ";  // the end of [D]ownload, [R]emove or [Q]uit
constexpr const char* kLogOffPrompt = "Log off when done? ";
constexpr const char* kSuccess = "Transfer successful!  Please wait a moment...";
constexpr const char* kKeyPrompt = " - Please Press a Key - ";
constexpr const char* kReceiver = "/usr/bin/rz";
constexpr const char* kSender = "/usr/bin/sz";

// What a Linux sysop names in answer.cfg: the send program gets answer.bew's DOS paths in
// host form (lrzsz reads no list file), and the caller's line from the door.
constexpr const char* kSendScript =
    "#!/bin/sh\n"
    "exec sz -b -q $(tr -d '\\r' < answer.bew | tr '\\\\' '/')\n";

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Bytes a transfer must carry unchanged: every byte value, the Zmodem escape (18h),
// XON/XOFF and telnet's IAC among them.
std::string PacketBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (std::size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i < 256 ? i : (value >> 16) & 0xFF);
  }
  return bytes;
}

std::string ReadHostFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

class AnsdoorDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kReceiver, kSender}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (lrzsz) is not installed";
    }
    const std::string interpreter = fixture::BinPath("COMMAND.COM");
    if (access(interpreter.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "COMMAND.COM is missing from ANS_BIN_DIR (" << interpreter << ")";
    }
    program_ = bin_.Host("ansdoor");
    fs::copy_file(fixture::BinPath("ansdoor"), program_);
    fs::permissions(program_, fs::perms::owner_all);
    // Drive Z:'s interpreter is found beside the running program.
    fs::copy_file(interpreter, bin_.Host("COMMAND.COM"));
    fs::permissions(bin_.Host("COMMAND.COM"), fs::perms::owner_all);

    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
    fixture::Dorinfo info;
    info.port = "COM1";
    dir.WriteDorinfo(info);
    dir.WriteExitInfo(fixture::ExitInfo{});
    dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "sz -X *P", "sz --ymodem *P",
                        "zsend <COM*P >COM*P", "C:\\TMP\\"});
    dir.WriteFile("zsend", kSendScript);
    fs::permissions(door_.Host("zsend"), fs::perms::owner_all);
    packets_ = {{"PKT.SU1", PacketBytes(40000, 1)}, {"PKT.MO2", PacketBytes(3000, 2)}};
    dir.MakeMailbox(1);
    for (const auto& [name, bytes] : packets_) dir.WriteFile("answ0001/" + name, bytes);
    received_ = door_.Host("caller");
    errors_ = bin_.Host("stderr.txt");
    fs::create_directory(received_);
  }

  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    for (pid_t* pid : {&receiver_, &pid_}) {
      if (*pid > 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
      }
    }
  }

  void Start() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    const std::vector<std::string> args = {program_, door_.dos(), "/N7"};
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      const int errors = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(errors, 2);
      dup2(fds[1], kLineFd);  // dup2 clears close-on-exec
      if (chdir(door_.host().c_str()) != 0) _exit(126);
      setenv("VDOS_COM1", "fd:3", 1);
      setenv("VDOS_CONSOLE", "none", 1);
      setenv("VDOS_CLOCK", "skip", 1);
      unsetenv("COMSPEC");  // the platform's own Z:\COMMAND.COM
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

  // The caller's side of the transfer: rz on the line, in its own directory.
  void Receive() {
    receiver_ = fork();
    if (receiver_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(caller_, 0);
      dup2(caller_, 1);
      dup2(devNull, 2);
      if (chdir(received_.c_str()) != 0) _exit(126);
      execl(kReceiver, "rz", "-b", "-q", static_cast<char*>(nullptr));
      _exit(127);
    }
    receiverStatus_ = WaitFor(receiver_);
  }

  bool ReadUntil(const std::string& text) {
    while (screen_.find(text, mark_) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    mark_ = screen_.find(text, mark_) + text.size();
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
  // An outside process's end, bounded by the deadline; -2 when it did not come.
  int WaitFor(pid_t& pid) {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (NowMs() > deadline_) return -2;
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Menu -> download -> D -> the log-off question answered -> the caller receives.
  void DownloadAnswering(const char* logOff) {
    Start();
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
    Send("3");
    ASSERT_TRUE(ReadUntil(kChoicePrompt)) << screen_;
    Send("D");
    ASSERT_TRUE(ReadUntil(kLogOffPrompt)) << ReadHostFile(errors_);
    Send(logOff);
    Receive();
    ASSERT_EQ(receiverStatus_, 0) << "rz did not finish the transfer";
  }

  void ExpectPacketsMovedToTheCaller() {
    for (const auto& [name, bytes] : packets_) {
      SCOPED_TRACE(name);
      const std::string got = ReadHostFile(received_ + "/" + name);
      EXPECT_EQ(got.size(), bytes.size());
      EXPECT_TRUE(got == bytes);
      EXPECT_FALSE(fs::exists(door_.Host("answ0001/" + name)));
    }
    EXPECT_TRUE(fs::is_directory(door_.Host("answ0001")));
    EXPECT_EQ(door_.Read("answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
  std::string received_;
  std::string errors_;  // the door's standard error, for a failure's message
  std::vector<std::pair<std::string, std::string>> packets_;
  int caller_ = -1;
  pid_t pid_ = -1;
  pid_t receiver_ = -1;
  int receiverStatus_ = -1;
  int64_t deadline_ = 0;
  std::string screen_;
  std::size_t mark_ = 0;  // what the test has read past
};

TEST_F(AnsdoorDownload, ZmodemToTheCallerThenBackToTheMenu) {
  DownloadAnswering("N");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ReadUntil(kSuccess)) << screen_.substr(mark_);
  ASSERT_TRUE(ReadUntil(kKeyPrompt)) << screen_.substr(mark_);
  ExpectPacketsMovedToTheCaller();
  Send(" ");
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_.substr(mark_);
  Send("4");
  ReadToEnd();
  EXPECT_NE(screen_.find("Returning you to DEMO BBS", mark_), std::string::npos);
  EXPECT_EQ(WaitFor(pid_), 0);
}

TEST_F(AnsdoorDownload, LogOffWhenDoneDropsTheLineAndEndsWithoutALog) {
  DownloadAnswering("Y");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ReadUntil(kSuccess)) << screen_.substr(mark_);
  ReadToEnd();  // the door drops the line: end of file
  EXPECT_EQ(screen_.find(kKeyPrompt, mark_), std::string::npos);
  EXPECT_EQ(screen_.find("Returning you to", mark_), std::string::npos);
  // A hang-up ends the program with 0 and writes no log.
  EXPECT_EQ(WaitFor(pid_), 0);
  ExpectPacketsMovedToTheCaller();
  EXPECT_FALSE(bin_.Exists("ERROR007.ERR"));
  EXPECT_FALSE(bin_.Exists("ERROR007.LOG"));
}

TEST_F(AnsdoorDownload, FailedTransferKeepsThePackets) {
  // The caller's program gives up at once: sz fails, and nothing may be deleted.
  Start();
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_;
  Send("3");
  ASSERT_TRUE(ReadUntil(kChoicePrompt)) << screen_;
  Send("D");
  ASSERT_TRUE(ReadUntil(kLogOffPrompt)) << screen_;
  Send("Y");
  // sz offers the session (ZRQINIT), and the caller cancels it: five Ctrl-X or more.
  ASSERT_TRUE(
      ReadUntil("**\x18"
                "B00"))
      << screen_.substr(mark_);
  Send(std::string(10, '\x18'));
  ASSERT_TRUE(ReadUntil("Transfer Failed!")) << screen_.substr(mark_);
  ASSERT_TRUE(ReadUntil(kKeyPrompt)) << screen_.substr(mark_);
  for (const auto& [name, bytes] : packets_) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadHostFile(door_.Host("answ0001/" + name)), bytes);
  }
  EXPECT_EQ(door_.Read("answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
  EXPECT_EQ(screen_.find(kSuccess), std::string::npos);
  Send(" ");
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_.substr(mark_);
  Send("4");
  ReadToEnd();
  EXPECT_EQ(WaitFor(pid_), 0);
}

}  // namespace
