// The real ansdoor sending packets to a remote caller, on a plain line and on a raw
// telnet line: the caller on one end of a socket pair, the door's line on the other; the
// door runs its Zmodem template through COMMAND.COM, which starts the sysop's send script
// with the line as <COM1 >COM1 (on telnet, a pair the driver relays with the telnet
// coding), and the caller receives with lrzsz's rz (on telnet behind a telnet client in
// the test: negotiations answered, IAC IAC undone, 0xFF doubled). Packets full of every
// byte value, 0xFF and CR NUL among them, must arrive byte for byte and leave the mailbox.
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

// Runs of what a telnet line changes: IAC, IAC IAC, CR NUL, CR LF.
std::string TelnetBytes(std::size_t size) {
  static constexpr char kPattern[] = {'\xFF', '\xFF', '\r', '\0', '\xFF', '\r', '\n', '\xFF', 'x'};
  std::string bytes = PacketBytes(256, 3);
  while (bytes.size() < size) bytes += kPattern[bytes.size() % sizeof kPattern];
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

constexpr uint8_t kIac = 0xFF, kSb = 0xFA, kSe = 0xF0;
constexpr uint8_t kWill = 0xFB, kWont = 0xFC, kDo = 0xFD, kDont = 0xFE;

// The caller's telnet: takes commands out of what the door sends and answers its offer
// (it performs binary, lets the door echo, suppress go-ahead and send binary).
class TelnetClient {
 public:
  void Decode(std::string_view wire, std::string& data, std::string& replies) {
    for (char c : wire) {
      const auto byte = static_cast<uint8_t>(c);
      switch (state_) {
        case State::kData:
          if (byte == kIac) {
            state_ = State::kIac;
          } else {
            data.push_back(c);
          }
          break;
        case State::kIac:
          state_ = State::kData;
          if (byte == kIac) {
            data.push_back(c);
          } else if (byte >= kWill) {
            verb_ = byte;
            state_ = State::kVerb;
          } else if (byte == kSb) {
            state_ = State::kSub;
          }
          break;
        case State::kVerb:
          state_ = State::kData;
          Answer(verb_, byte, replies);
          break;
        case State::kSub:
          if (byte == kIac) state_ = State::kSubIac;
          break;
        case State::kSubIac:
          state_ = byte == kSe ? State::kData : State::kSub;
          break;
      }
    }
  }
  static std::string Encode(std::string_view data) {
    std::string wire;
    for (char c : data) {
      wire.push_back(c);
      if (static_cast<uint8_t>(c) == kIac) wire.push_back(c);
    }
    return wire;
  }
  bool Binary() const { return doorBinary_ && ourBinary_; }

 private:
  enum class State { kData, kIac, kVerb, kSub, kSubIac };
  void Answer(uint8_t verb, uint8_t option, std::string& replies) {
    const bool doorSide = verb == kWill || verb == kWont;
    const bool wanted = doorSide ? (option == 0 || option == 1 || option == 3) : option == 0;
    bool& on = doorSide ? doorOptions_[option] : ourOptions_[option];
    const bool enable = verb == kWill || verb == kDo;
    if (enable == on) return;  // a mode already in force is not acknowledged
    on = enable && wanted;
    replies.push_back(static_cast<char>(kIac));
    replies.push_back(static_cast<char>(doorSide ? (on ? kDo : kDont) : (on ? kWill : kWont)));
    replies.push_back(static_cast<char>(option));
    doorBinary_ = doorOptions_[0];
    ourBinary_ = ourOptions_[0];
  }
  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool doorOptions_[256] = {};
  bool ourOptions_[256] = {};
  bool doorBinary_ = false;
  bool ourBinary_ = false;
};

// The parameter: the line is a raw telnet connection.
class AnsdoorDownload : public ::testing::TestWithParam<bool> {
 protected:
  bool Telnet() const { return GetParam(); }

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
    packets_ = {{"PKT.SU1", PacketBytes(40000, 1)},
                {"PKT.MO2", Telnet() ? TelnetBytes(3000) : PacketBytes(3000, 2)}};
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
      setenv("VDOS_COM1", Telnet() ? "fd:3,telnet" : "fd:3", 1);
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
    if (Telnet()) {
      ReceiveThroughTelnet();
      return;
    }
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

  // rz behind the telnet client, until rz ends. What the client takes from the door is
  // also the screen's.
  void ReceiveThroughTelnet() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    receiver_ = fork();
    if (receiver_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(fds[1], 0);
      dup2(fds[1], 1);
      dup2(devNull, 2);
      if (chdir(received_.c_str()) != 0) _exit(126);
      execl(kReceiver, "rz", "-b", "-q", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    const int rz = fds[0];
    fcntl(rz, F_SETFL, O_NONBLOCK);
    std::string toRz;
    std::string toDoor;
    char buffer[4096];
    int status = 0;
    receiverStatus_ = -2;
    while (NowMs() < deadline_) {
      if (waitpid(receiver_, &status, WNOHANG) == receiver_) {
        receiver_ = -1;
        receiverStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      pollfd p[2] = {
          {caller_,
           static_cast<short>((toRz.size() < 65536 ? POLLIN : 0) | (toDoor.empty() ? 0 : POLLOUT)),
           0},
          {rz,
           static_cast<short>((toDoor.size() < 65536 ? POLLIN : 0) | (toRz.empty() ? 0 : POLLOUT)),
           0}};
      poll(p, 2, 20);
      if ((p[0].revents & POLLIN) != 0) {
        const ssize_t n = read(caller_, buffer, sizeof buffer);
        if (n > 0) {
          std::string data;
          client_.Decode(std::string_view(buffer, static_cast<std::size_t>(n)), data, toDoor);
          toRz += data;
          screen_ += data;
        }
      }
      if ((p[1].revents & POLLIN) != 0) {
        const ssize_t n = read(rz, buffer, sizeof buffer);
        if (n > 0)
          toDoor += TelnetClient::Encode(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (!toRz.empty()) {
        const ssize_t n = write(rz, toRz.data(), toRz.size());
        if (n > 0) toRz.erase(0, static_cast<std::size_t>(n));
      }
      if (!toDoor.empty() && (p[0].revents & POLLOUT) != 0) {
        const ssize_t n = write(caller_, toDoor.data(), toDoor.size());
        if (n > 0) toDoor.erase(0, static_cast<std::size_t>(n));
      }
    }
    close(rz);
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
    if (!Telnet()) {
      screen_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    std::string replies;
    client_.Decode(std::string_view(buffer, static_cast<std::size_t>(n)), screen_, replies);
    if (!replies.empty() && write(caller_, replies.data(), replies.size()) < 0) return false;
    return true;
  }
  void Send(std::string_view bytes) {
    const std::string wire = Telnet() ? TelnetClient::Encode(bytes) : std::string(bytes);
    ASSERT_EQ(write(caller_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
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
    if (Telnet()) {
      ASSERT_TRUE(client_.Binary()) << "the door did not offer binary both ways";
    }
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
  TelnetClient client_;
  std::string screen_;
  std::size_t mark_ = 0;  // what the test has read past
};

TEST_P(AnsdoorDownload, ZmodemToTheCallerThenBackToTheMenu) {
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

TEST_P(AnsdoorDownload, LogOffWhenDoneDropsTheLineAndEndsWithoutALog) {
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

TEST_P(AnsdoorDownload, FailedTransferKeepsThePackets) {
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

INSTANTIATE_TEST_SUITE_P(Lines, AnsdoorDownload, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Telnet" : "Plain"; });

}  // namespace
