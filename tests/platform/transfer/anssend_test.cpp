// anssend as the door runs it: in a door directory with answer.bew, the caller's line as
// its standard input and output, and the caller's real rz on the other end of a socket
// pair or of a pseudo-terminal (the line a BBS that runs its doors on a terminal gives,
// made raw and the program's controlling terminal). On the terminal the test relays
// between the master side and rz, and may turn every LF the door sends into CR LF as
// such a BBS does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/transfer/send_report.h"
#include "platform/transfer/sz_line.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(60);

// Every byte value, and runs of the ones a line may change or take for itself: LF, CR,
// XON, XOFF, CAN, 0xFF.
std::string Bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (std::size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i < 256 ? i : (value >> 16) & 0xFF);
  }
  for (std::size_t at = 300; at + 8 < size; at += 997)
    bytes.replace(at, 8, "\n\r\n\x11\x13\x18\xFF\n");
  return bytes;
}

bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// The children of a process (its threads are one: this program's children are not
// threaded).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

std::string CommandOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The process named name among pid's descendants, or 0.
pid_t Descendant(pid_t pid, const std::string& name) {
  for (const pid_t child : ChildrenOf(pid)) {
    if (CommandOf(child) == name) return child;
    if (const pid_t below = Descendant(child, name); below != 0) return below;
  }
  return 0;
}

// The exit code of pid (-1 for a signal), or -2 when it did not end by the deadline
// (it is killed then).
int Reap(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got < 0) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    pollfd none{-1, 0, 0};
    poll(&none, 0, 5);
  }
}

// A receiver that gave up has closed its socket: no SIGPIPE for the test.
void WriteSome(int fd, std::string& pending) {
  if (pending.empty()) return;
  ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, pending.data(), pending.size());
  if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
}

struct Reception {
  int rz = -2;           // rz's exit code (-2: it did not end by the deadline)
  std::string fromLine;  // every byte the line gave rz, as it came
};

// rz in dir on the caller's side of line, until rz ends: through a relay of the test's,
// which with lfToCrLf turns every LF from the line into CR LF, and with leaveAtOO closes
// the line the moment sz's closing "OO" came (as fast as a caller can hang up after it).
Reception Receive(int line, const std::string& dir, bool lfToCrLf, bool leaveAtOO = false) {
  Reception r;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return r;
  const pid_t rz = fork();
  if (rz == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(devNull, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp("rz", "rz", "-b", "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  const int toRz = pair[0];
  fcntl(toRz, F_SETFL, O_NONBLOCK);
  fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
  const auto deadline = Clock::now() + kDeadline;
  std::string forRz, forLine;
  bool lineOpen = true;
  bool rzOpen = true;
  while (rzOpen && Clock::now() < deadline) {
    pollfd p[2] = {
        {lineOpen ? line : -1, static_cast<short>(POLLIN | (forLine.empty() ? 0 : POLLOUT)), 0},
        {toRz, static_cast<short>(POLLIN | (forRz.empty() ? 0 : POLLOUT)), 0}};
    poll(p, 2, 100);
    char buffer[65536];
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(line, buffer, sizeof buffer);
      if (n > 0) {
        r.fromLine.append(buffer, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
          if (lfToCrLf && buffer[i] == '\n') forRz.push_back('\r');
          forRz.push_back(buffer[i]);
        }
        if (leaveAtOO && r.fromLine.ends_with("OO")) {
          shutdown(line, SHUT_RDWR);
          lineOpen = false;
        }
      } else if (n == 0 || errno == EIO) {
        lineOpen = false;  // the sender's side closed the terminal
      }
    }
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(toRz, buffer, sizeof buffer);
      if (n > 0) {
        forLine.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        rzOpen = false;
      }
    }
    WriteSome(toRz, forRz);
    if (lineOpen) WriteSome(line, forLine);
  }
  r.rz = Reap(rz, Clock::now() + std::chrono::seconds(1));
  close(toRz);
  return r;
}

// A door directory with a mailbox of two packets listed in answer.bew, and a directory
// for the caller's rz.
class Anssend : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(door_.Host("answ0001"));
    packets_ = {{"PKT.SU1", Bytes(90000, 1)}, {"PKT.MO2", Bytes(20000, 2)}};
    std::string list;
    for (const auto& [name, bytes] : packets_) {
      door_.Write("answ0001/" + name, bytes);
      list += "answ0001\\" + name + "\r\n";
    }
    door_.Write("answer.bew", list);
    fs::create_directories(received_);
  }

  // anssend with line as standard input and output. On a terminal, as under a BBS, a
  // session leader of the test's (standing for the door) makes it the controlling
  // terminal, runs anssend and waits for it, living on through the hang-up; it ends
  // with anssend's exit code (128 and the signal for a signal).
  pid_t Start(const std::vector<std::string>& args, int line) {
    const std::string program = fixture::BinPath("anssend");
    const std::string errors = errors_;
    const std::string cwd = door_.host();
    const bool terminal = isatty(line) == 1;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(line, 0);
    dup2(line, 1);
    dup2(err, 2);
    // The caller's end of the line is the test's alone: its close is the hang-up.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (terminal) {
      setsid();
      ioctl(0, TIOCSCTTY, 0);
      struct sigaction noted {};
      noted.sa_handler = [](int) {};
      sigaction(SIGHUP, &noted, nullptr);
      const pid_t child = fork();
      if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  // The line as a raw pseudo-terminal: the slave for anssend, the master for the caller.
  static bool OpenTerminal(int& master, int& slave) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    termios modes{};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &modes);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    return true;
  }

  // Each packet arrived byte for byte.
  void ExpectReceived() {
    for (const auto& [name, bytes] : packets_) {
      SCOPED_TRACE(name);
      EXPECT_EQ(fixture::ReadHostFile(received_ + "/" + name), bytes);
    }
  }
  bool AnyReceivedWhole() {
    for (const auto& [name, bytes] : packets_)
      if (fixture::ReadHostFile(received_ + "/" + name) == bytes) return true;
    return false;
  }
  std::string Errors() const { return fixture::ReadHostFile(errors_); }

  testsupport::DosTempDir door_;
  std::string received_ = door_.Host("caller");
  std::string errors_ = door_.Host("anssend.err");
  std::vector<std::pair<std::string, std::string>> packets_;
};

// The line's open file is the door's too: anssend leaves it as it is, blocking or not.
TEST_F(Anssend, SendsThePacketsOverASocketPair) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "/Z /E, a line without O_NONBLOCK" : "/Z, a line with O_NONBLOCK");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    if (!escape) fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    const int flags = fcntl(pair[1], F_GETFL);
    const pid_t anssend = Start(
        escape ? std::vector<std::string>{"/Z", "/E"} : std::vector<std::string>{"/Z"}, pair[1]);
    const Reception r = Receive(pair[0], received_, false);
    EXPECT_EQ(r.rz, 0);
    EXPECT_EQ(Reap(anssend, Clock::now() + kDeadline), 0) << Errors();
    EXPECT_EQ(fcntl(pair[1], F_GETFL), flags);
    close(pair[0]);
    close(pair[1]);
    ExpectReceived();
    fs::remove_all(received_);
    fs::create_directories(received_);
  }
}

// The caller hangs up the moment sz's closing "OO" came: a hang-up after the transfer is
// no failure.
TEST_F(Anssend, ACallerWhoLeavesRightAfterTheTransferHasItsPackets) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t anssend = Start({"/Z"}, pair[1]);
    close(pair[1]);
    const Reception r = Receive(pair[0], received_, false, true);
    close(pair[0]);
    EXPECT_EQ(r.rz, 0);
    EXPECT_EQ(Reap(anssend, Clock::now() + kDeadline), 0) << Errors();
    ExpectReceived();
    fs::remove_all(received_);
    fs::create_directories(received_);
  }
}

// The caller has one packet already: rz skips it, and anssend says so and fails (the door
// keeps both), though the other arrived.
TEST_F(Anssend, APacketTheReceiverSkipsIsNotReceived) {
  const std::string before = "the caller's own older copy";
  {
    std::ofstream old(received_ + "/PKT.MO2", std::ios::binary);
    old << before;
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t anssend = Start({"/Z"}, pair[1]);
  close(pair[1]);
  Receive(pair[0], received_, false);
  close(pair[0]);
  EXPECT_EQ(Reap(anssend, Clock::now() + kDeadline), 1) << Errors();
  EXPECT_EQ(fixture::ReadHostFile(received_ + "/PKT.SU1"), packets_[0].second);
  EXPECT_EQ(fixture::ReadHostFile(received_ + "/PKT.MO2"), before);
  const std::string errors = Errors();
  EXPECT_NE(errors.find("not received: " + door_.host() + "/answ0001/PKT.MO2"), std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("PKT.SU1"), std::string::npos) << errors;
}

// The BBS turns every LF the door sends into CR LF: only escaped control characters
// come through; unescaped, the transfer fails and says so.
TEST_F(Anssend, EscapedControlCharactersPassALineThatTurnsLfIntoCrLf) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "/Z /E" : "/Z");
    int master = -1, slave = -1;
    ASSERT_TRUE(OpenTerminal(master, slave));
    const pid_t anssend = Start(
        escape ? std::vector<std::string>{"/Z", "/E"} : std::vector<std::string>{"/Z"}, slave);
    close(slave);
    const Reception r = Receive(master, received_, true);
    const int code = Reap(anssend, Clock::now() + kDeadline);
    close(master);
    if (escape) {
      EXPECT_EQ(r.rz, 0);
      EXPECT_EQ(code, 0) << Errors();
      ExpectReceived();
    } else {
      EXPECT_NE(r.rz, -2) << "rz did not end";
      EXPECT_NE(r.rz, 0);
      EXPECT_NE(code, -2) << "anssend did not end";
      EXPECT_NE(code, 0) << Errors();
      EXPECT_FALSE(AnyReceivedWhole());
    }
    fs::remove_all(received_);
    fs::create_directories(received_);
  }
}

// sz flushes its terminal's queues when it ends, right after its closing "OO": on the
// caller's terminal that threw the "OO" away before the BBS read it, and rz waited for
// it. Now sz's terminal is anssend's own socket pair.
TEST_F(Anssend, SzsClosingBytesReachTheCallerOnATerminal) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int master = -1, slave = -1;
    ASSERT_TRUE(OpenTerminal(master, slave));
    const pid_t anssend = Start({"/Z"}, slave);
    close(slave);
    const Reception r = Receive(master, received_, false);
    const int code = Reap(anssend, Clock::now() + kDeadline);
    close(master);
    EXPECT_EQ(r.rz, 0);
    EXPECT_EQ(code, 0) << Errors();
    ASSERT_GE(r.fromLine.size(), 2u);
    EXPECT_EQ(r.fromLine.substr(r.fromLine.size() - 2), "OO");
    ExpectReceived();
    fs::remove_all(received_);
    fs::create_directories(received_);
  }
}

// The caller hangs up while sz waits for the receiver: no success, and sz is not left
// behind.
TEST_F(Anssend, ACallerWhoHangsUpIsNoSuccess) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "socket pair");
    int caller = -1, line = -1;
    if (terminal) {
      ASSERT_TRUE(OpenTerminal(caller, line));
    } else {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      caller = pair[0];
      line = pair[1];
    }
    const pid_t anssend = Start({"/Z"}, line);
    close(line);
    // sz's first words ("rz" CR, then ZRQINIT) say it runs.
    std::string seen;
    const auto deadline = Clock::now() + kDeadline;
    while (seen.find("B00") == std::string::npos && Clock::now() < deadline) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("B00"), std::string::npos) << Errors();
    const pid_t sz = Descendant(anssend, "sz");
    ASSERT_NE(sz, 0);
    close(caller);
    EXPECT_EQ(Reap(anssend, Clock::now() + kDeadline), 1) << Errors();
    EXPECT_TRUE(Ended(sz));
    EXPECT_NE(Errors().find("line was lost"), std::string::npos) << Errors();
  }
}

TEST_F(Anssend, EscapingWithXOrYmodemSendsNothingAndSaysWhy) {
  for (const char* protocol : {"/X", "/Y"}) {
    SCOPED_TRACE(protocol);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t anssend = Start({protocol, "/E"}, pair[1]);
    close(pair[1]);
    EXPECT_EQ(Reap(anssend, Clock::now() + kDeadline), 1);
    char byte = 0;
    EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), 0) << "something was sent";
    close(pair[0]);
    EXPECT_NE(Errors().find("/E"), std::string::npos) << Errors();
    EXPECT_NE(Errors().find("Zmodem"), std::string::npos) << Errors();
  }
}

TEST(AnssendUsage, EveryOptionHasItsLine) {
  testsupport::DosTempDir dir;
  const fixture::RunResult r = fixture::Run("anssend", {"--help"}, dir.host());
  EXPECT_EQ(r.exitCode, 0);
  std::istringstream text(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "usage: anssend /X | /Y | /Z [/E]");
  for (const std::string option : {"/X", "/Y", "/Z", "/E"}) {
    SCOPED_TRACE(option);
    bool found = false;
    for (const std::string& line : lines) found = found || line.rfind("  " + option + "  ", 0) == 0;
    EXPECT_TRUE(found) << r.out;
  }
}

// A sender that never touches its pair (here sleep) still ends when the program that
// runs it dies.
TEST(SzLine, TheSenderEndsWithTheProgramThatRunsIt) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t runner = fork();
  if (runner == 0) {
    transfer::SendReport report({"/d/answ0001/PKT.SU1"}, true);
    transfer::RunOnLine({"sleep", "600"}, {"PATH=/usr/bin:/bin"}, pair[1], pair[1], report);
    _exit(0);
  }
  close(pair[1]);
  pid_t sender = 0;
  const auto deadline = Clock::now() + kDeadline;
  while (sender == 0 && Clock::now() < deadline) {
    sender = Descendant(runner, "sleep");
    pollfd none{-1, 0, 0};
    poll(&none, 0, 5);
  }
  ASSERT_NE(sender, 0);
  kill(runner, SIGKILL);
  EXPECT_EQ(Reap(runner, deadline), -1);
  while (!Ended(sender) && Clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 5);
  }
  EXPECT_TRUE(Ended(sender));
  if (!Ended(sender)) kill(sender, SIGKILL);
  close(pair[0]);
}

TEST(SzLine, AProgramThatIsNotThereIsNoRun) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  transfer::SendReport report({"/d/answ0001/PKT.SU1"}, true);
  EXPECT_FALSE(transfer::RunOnLine({"no-such-sender-here"}, {}, pair[1], pair[1], report).started);
  EXPECT_FALSE(transfer::RunOnLine({"/nonexistent/dir/sz"}, {}, pair[1], pair[1], report).started);
  char byte = 0;
  EXPECT_LT(recv(pair[0], &byte, 1, MSG_DONTWAIT), 0);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
