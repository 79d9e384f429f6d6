// The caller's line at speed: the real ansdoor on a socket pair and on loopback TCP,
// each plain and as a raw telnet line, with the sysop's screen drawn on a pseudo-terminal,
// each figure against a baseline on the same kind of connection measured in the same run:
//
//  (a) a key at the menu to the whole answer (the menu drawn again, up to its prompt),
//      with OUTBUFF off and on, against a plain echo (cat) of one byte. Goal: median
//      under 0.3 ms, p99 under 1 ms. Beside it the sends per screen: the door's writes
//      to the line over a run of keys (and up to the first menu), counted by strace on a door of
//      its own (the sysop's screen off, so every write counted is one to the caller). Goal: at
//      most 2.
//  (b) 1, 4 and 16 MB of ANSI art as answer.hlp through the file display ("?"), against
//      an in-process read/write copy of the same file onto the same kind of socket (and,
//      for information, cat). Goal: at least 0.1 of the copy's rate at every size.
//  (c) a Zmodem download of 1 MiB and of 16 MiB through the door as it is installed
//      (answer.cfg naming anssend /Z <COM*P >COM*P, anssend found on PATH in the build's
//      bin directory), from the sender's first byte to the receiver's end, against sz to
//      rz directly on the same kind of link in the same round; on telnet the door's relay
//      does the telnet coding, rz is behind a telnet client here, and the direct sz is
//      behind a telnet server stand-in of this program's (its 0xFF doubled). Every file
//      checked byte for byte. Each round keeps the fastest of three downloads each way.
//      Goal: a median ratio of at least 0.95 (min and max printed; on telnet also against
//      sz to rz on the plain link).
//  (d) idle: 100 doors waiting at the menu, their processor time over a few seconds.
//      Goal: under 5 % of one core for all of them.
//
//   build/bin/bench_line [rounds] [idle_seconds]
// (BENCH_LINE_SKIP_TRANSFERS=1 leaves (c) out; BENCH_LINE_ONLY_DISPLAY=1 runs (b) alone.)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/door_prompts.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/loopback.h"
#include "support/run.h"
#include "support/telnet_client.h"

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::kChoicePrompt;
using testsupport::kKeyPrompt;
using testsupport::kLogOffPrompt;
using testsupport::kMenuPrompt;
using testsupport::TelnetClient;
constexpr char kHelpEnd[] = " - Please Press ENTER to continue - ";
constexpr char kSuccess[] = "Transfer successful!";
constexpr int kKeys = 300;
constexpr double kDeadlineSeconds = 120;
constexpr std::size_t kArtBytes = 1 << 20;
constexpr std::size_t kArtSizes[] = {std::size_t{1} << 20, std::size_t{4} << 20,
                                     std::size_t{16} << 20};
constexpr int kCountedKeys = 50;
constexpr double kKeyMedianGoalMs = 0.3;
constexpr double kKeyP99GoalMs = 1.0;
constexpr double kSendsGoal = 2.0;
constexpr double kDisplayGoal = 0.1;

constexpr double kTransferGoal = 0.95;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

// A small fixed generator, so every run draws the same picture.
struct Lcg {
  uint32_t state = 0x1234567u;
  uint32_t Next(uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  }
};

// Lines of CP437 blocks, colour sequences and cursor moves, CR LF ended, at least bytes.
std::string MakeArt(std::size_t bytes = kArtBytes) {
  static constexpr unsigned char kBlocks[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, ' '};
  static constexpr std::string_view kColours[] = {"\x1B[0;1;33;40m", "\x1B[1;5;37;44m",
                                                  "\x1B[0;0;36;40m", "\x1B[0;1;31;41m"};
  Lcg random;
  std::string art;
  while (art.size() < bytes) {
    int column = 0;
    while (column < 78) {
      const uint32_t pick = random.Next(100);
      if (pick < 6) {
        art += kColours[random.Next(std::size(kColours))];
      } else if (pick < 8 && column < 70) {
        const uint32_t skip = 1 + random.Next(5);
        art += "\x1B[" + std::to_string(skip) + "C";
        column += static_cast<int>(skip);
      } else {
        const char block = static_cast<char>(kBlocks[random.Next(std::size(kBlocks))]);
        for (uint32_t i = 0, run = 1 + random.Next(6); i < run && column < 78; ++i, ++column) {
          art += block;
        }
      }
    }
    art += "\r\n";
  }
  return art;
}

using fixture::ReadHostFile;

// Two connected ends: [0] the caller's, [1] the door's (or the baseline program's).
struct Connection {
  int caller = -1;
  int server = -1;
};

Connection Connect(bool tcp) {
  Connection c;
  if (!tcp) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::exit(1);
    c.caller = fds[0];
    c.server = fds[1];
    return c;
  }
  std::tie(c.caller, c.server) = testsupport::LoopbackPair();
  // A terminal program answers at once; the caller's side does not wait for Nagle.
  const int on = 1;
  setsockopt(c.caller, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return c;
}

void Close(Connection& c) {
  if (c.caller >= 0) close(c.caller);
  if (c.server >= 0) close(c.server);
  c = Connection{};
}

// Runs program with the connection's server end as its standard input and output.
pid_t SpawnOn(int fd, const std::vector<std::string>& args, const std::string& cwd, int out = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(fd, 0);
    dup2(out >= 0 ? out : fd, 1);
    dup2(devNull, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the telnet server stand-in looks for in what sz sends.
constexpr uint8_t kIac = 0xFF, kWill = 0xFB;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Where text first appears in screen from `from` on. memmem skips ahead where
// std::string::find stops at every blank of the art (the end mark starts with one), which
// made this search, not the door, the display's pace.
std::size_t Find(const std::string& screen, std::string_view text, std::size_t from) {
  if (from > screen.size()) return std::string::npos;
  const void* at = memmem(screen.data() + from, screen.size() - from, text.data(), text.size());
  return at == nullptr ? std::string::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - screen.data());
}

// The caller at the door: reads what the door sends (telnet taken out) into screen.
class Caller {
 public:
  Caller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  void Send(std::string_view keys) {
    std::string wire;
    if (telnet_) {
      TelnetClient::Encode(keys, wire);
    } else {
      wire = keys;
    }
    WriteAll(fd_, wire);
  }
  // Reads until text appears past the last mark; false at the end or the deadline. Each
  // read is searched from where the last search could not have missed it: searching the
  // whole screen since the mark again for every read of a megabyte made this reader,
  // not the door, the display's pace.
  bool ReadUntil(std::string_view text, double seconds = kDeadlineSeconds) {
    const auto start = Clock::now();
    std::size_t from = mark_;
    for (;;) {
      const std::size_t found = Find(screen_, text, from);
      if (found == std::string::npos && screen_.size() >= text.size()) {
        from = std::max(from, screen_.size() - text.size() + 1);
      }
      if (found != std::string::npos) {
        mark_ = found + text.size();
        // Keeps the screen short over many rounds.
        if (mark_ > (1u << 20)) {
          screen_.erase(0, mark_);
          mark_ = 0;
        }
        return true;
      }
      const double left = seconds - Since(start);
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_ += static_cast<std::size_t>(n);
      if (!telnet_) {
        screen_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      std::string replies;
      client_.Decode(std::string_view(buffer, static_cast<std::size_t>(n)), screen_, replies);
      if (!replies.empty()) WriteAll(fd_, replies);
    }
  }
  std::size_t Received() const { return received_; }

  // Takes what the door says before the transfer (up to the sender's first header,
  // ZRQINIT's "**" ZDLE "B") off the line, leaving the header for rz.
  void SkipToTheSender() {
    static constexpr std::string_view kHeader =
        "**\x18"
        "B";
    const auto start = Clock::now();
    std::vector<char> peek(1 << 16);
    while (Since(start) < kDeadlineSeconds) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = recv(fd_, peek.data(), peek.size(), MSG_PEEK);
      if (n <= 0) return;
      const std::string_view seen(peek.data(), static_cast<std::size_t>(n));
      const std::size_t at = seen.find(kHeader);
      // Without the header, all but a possible start of it is the door's text.
      const std::size_t take =
          at != std::string_view::npos ? at : seen.size() - std::min(seen.size(), kHeader.size());
      if (take > 0) {
        const ssize_t got = read(fd_, peek.data(), take);
        if (got > 0 && telnet_) {
          std::string replies;
          client_.Decode(std::string_view(peek.data(), static_cast<std::size_t>(got)), screen_,
                         replies);
          if (!replies.empty()) WriteAll(fd_, replies);
        } else if (got > 0) {
          screen_.append(peek.data(), static_cast<std::size_t>(got));
        }
      }
      if (at != std::string_view::npos) return;
      if (take == 0) {
        pollfd none{-1, 0, 0};
        poll(&none, 0, 1);
      }
    }
  }

  // rz on the caller's side, in dir, until it ends; on telnet behind this client. The
  // exit code of rz.
  int Receive(const std::string& dir, Clock::time_point& firstByte) {
    // The transfer starts with the sender's first byte: the programs the door starts on
    // the way (the interpreter, the sysop's script) are not the line's pace.
    SkipToTheSender();
    firstByte = Clock::now();
    if (!telnet_) {
      return Reap(SpawnOn(fd_, {"rz", "-b", "-q"}, dir));
    }
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const pid_t rz = SpawnOn(pair[1], {"rz", "-b", "-q"}, dir);
    close(pair[1]);
    const int toRzFd = pair[0];
    fcntl(toRzFd, F_SETFL, O_NONBLOCK);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // What is still to go each way, from its offset on: no copying down after each write.
    std::string toRz;
    std::string toDoor;
    std::size_t toRzAt = 0;
    std::size_t toDoorAt = 0;
    std::vector<char> buffer(1 << 16);
    // rz has ended when its end of the pair closes: it is reaped then, not asked after at
    // every turn.
    bool rzOpen = true;
    while (rzOpen) {
      const std::size_t forRz = toRz.size() - toRzAt;
      const std::size_t forDoor = toDoor.size() - toDoorAt;
      pollfd p[2] = {
          {fd_, static_cast<short>((forRz < (1 << 18) ? POLLIN : 0) | (forDoor > 0 ? POLLOUT : 0)),
           0},
          {toRzFd,
           static_cast<short>((forDoor < (1 << 18) ? POLLIN : 0) | (forRz > 0 ? POLLOUT : 0)), 0}};
      poll(p, 2, 1000);
      if ((p[0].revents & POLLIN) != 0) {
        const ssize_t n = read(fd_, buffer.data(), buffer.size());
        if (n > 0) {
          client_.Decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)), toRz,
                         toDoor);
        }
      }
      if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = read(toRzFd, buffer.data(), buffer.size());
        if (n > 0) {
          TelnetClient::Encode(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                               toDoor);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          rzOpen = false;
        }
      }
      if (toRzAt < toRz.size()) {
        const ssize_t n = write(toRzFd, toRz.data() + toRzAt, toRz.size() - toRzAt);
        if (n > 0) toRzAt += static_cast<std::size_t>(n);
      }
      if (toDoorAt < toDoor.size()) {
        const ssize_t n = write(fd_, toDoor.data() + toDoorAt, toDoor.size() - toDoorAt);
        if (n > 0) toDoorAt += static_cast<std::size_t>(n);
      }
      for (auto [bytes, at] : {std::pair{&toRz, &toRzAt}, std::pair{&toDoor, &toDoorAt}}) {
        if (*at == bytes->size() || *at > (1u << 16)) {
          bytes->erase(0, *at);
          *at = 0;
        }
      }
    }
    const int status = Reap(rz);
    close(toRzFd);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return status;
  }

 private:
  int fd_;
  bool telnet_;
  TelnetClient client_;
  std::string screen_;
  std::size_t mark_ = 0;
  std::size_t received_ = 0;
};

struct Door {
  pid_t pid = -1;
  Connection line;
};

// ansdoor for John Smith on the connection's server end as descriptor 3.
// With trace, the door runs under strace, its writes recorded in that file.
Door StartDoor(const std::string& dir, bool tcp, bool telnet, const std::string& console,
               bool skipClock, bool outBuff = false, const std::string& trace = "") {
  Door door;
  door.line = Connect(tcp);
  door.pid = fork();
  if (door.pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    dup2(door.line.server, 3);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("VDOS_COM1", telnet ? "fd:3,telnet" : "fd:3", 1);
    // anssend, named in answer.cfg without a path, is found on PATH as a sysop installs it.
    const char* path = std::getenv("PATH");
    setenv("PATH", (fixture::BinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(),
           1);
    setenv("VDOS_CONSOLE", console.c_str(), 1);
    if (skipClock) {
      setenv("VDOS_CLOCK", "skip", 1);
    } else {
      unsetenv("VDOS_CLOCK");
    }
    unsetenv("COMSPEC");
    if (outBuff) {
      setenv("OUTBUFF", "ON", 1);
    } else {
      unsetenv("OUTBUFF");
    }
    unsetenv("BV_DEBUG");
    unsetenv("RASEM");
    const std::string program = fixture::BinPath("ansdoor");
    if (!trace.empty()) {
      execl("/usr/bin/strace", "strace", "-qq", "-s", "65536", "-e",
            "trace=write,writev,send,sendto,sendmsg", "-e", "signal=none", "-o", trace.c_str(),
            program.c_str(), dir.c_str(), "/N1", static_cast<char*>(nullptr));
    }
    execl(program.c_str(), program.c_str(), dir.c_str(), "/N1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(door.line.server);
  door.line.server = -1;
  return door;
}

void MakeDoorDir(fixture::DoorDir& dir, const std::string& art) {
  dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
  dir.WriteCall();
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.MakeMailbox(1);
  dir.WriteFile("answer.hlp", art);
}

// A pseudo-terminal for the sysop's screen, drained on a thread of its own.
class SysopScreen {
 public:
  SysopScreen() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, &size) != 0) std::exit(1);
    path_ = name;
    drain_ = std::thread([this] {
      char buffer[65536];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master_, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  ~SysopScreen() {
    stop_ = true;
    drain_.join();
    close(slave_);
    close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

const char* KindName(bool tcp, bool telnet) {
  if (tcp) return telnet ? "TCP, telnet" : "TCP, plain";
  return telnet ? "socket pair, telnet" : "socket pair, plain";
}

// (a)'s baseline: one byte through cat and back.
std::vector<double> EchoTimes(bool tcp) {
  Connection c = Connect(tcp);
  const pid_t cat = SpawnOn(c.server, {"cat"}, "");
  close(c.server);
  c.server = -1;
  std::vector<double> times;
  for (int i = 0; i < kKeys; ++i) {
    const auto start = Clock::now();
    WriteAll(c.caller, "x");
    char byte = 0;
    if (read(c.caller, &byte, 1) != 1) break;
    times.push_back(Since(start));
  }
  Close(c);
  Reap(cat);
  return times;
}

// (b)'s baseline: cat of the file onto the connection, to its last byte read.
double CatSeconds(bool tcp, const std::string& path, std::size_t size) {
  Connection c = Connect(tcp);
  const auto start = Clock::now();
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t cat = SpawnOn(file, {"cat"}, "", c.server);
  close(file);
  close(c.server);
  c.server = -1;
  std::size_t got = 0;
  char buffer[65536];
  while (got < size) {
    const ssize_t n = read(c.caller, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const double seconds = Since(start);
  Close(c);
  Reap(cat);
  return seconds;
}

// (b)'s floor: the file read and written onto the connection by this process, in 64 KB
// pieces, to its last byte read by the caller.
double CopySeconds(bool tcp, const std::string& path, std::size_t size) {
  Connection c = Connect(tcp);
  const auto start = Clock::now();
  std::thread writer([&c, &path] {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(file, buffer.data(), buffer.size());
      if (n <= 0) break;
      WriteAll(c.server, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    close(file);
  });
  std::size_t got = 0;
  std::vector<char> buffer(1 << 16);
  while (got < size) {
    const ssize_t n = read(c.caller, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const double seconds = Since(start);
  writer.join();
  Close(c);
  return seconds;
}

// The direct sz's telnet server stand-in, until sz ends: sz's bytes go to the link with
// 0xFF doubled, the link's to sz with the telnet coding taken out (the caller's telnet
// here offers nothing unasked, so only IAC IAC and answers come). As lean as a relay
// gets: large pieces, no copying down after each write.
void ServeTelnet(int sz, int link) {
  fcntl(sz, F_SETFL, O_NONBLOCK);
  fcntl(link, F_SETFL, fcntl(link, F_GETFL) | O_NONBLOCK);
  std::string toLink, toSz;
  std::size_t toLinkAt = 0, toSzAt = 0;
  std::vector<char> buffer(1 << 16);
  int state = 0;  // 0 data, 1 after IAC, 2 an option byte to skip
  for (bool szOpen = true; szOpen || toLinkAt < toLink.size();) {
    const std::size_t forLink = toLink.size() - toLinkAt;
    const std::size_t forSz = toSz.size() - toSzAt;
    pollfd p[2] = {
        {link, static_cast<short>((forSz < (1 << 18) ? POLLIN : 0) | (forLink > 0 ? POLLOUT : 0)),
         0},
        {szOpen ? sz : -1,
         static_cast<short>((forLink < (1 << 18) ? POLLIN : 0) | (forSz > 0 ? POLLOUT : 0)), 0}};
    poll(p, 2, 1000);
    if ((p[0].revents & POLLIN) != 0) {
      const ssize_t n = read(link, buffer.data(), buffer.size());
      if (n == 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        const auto byte = static_cast<uint8_t>(buffer[i]);
        if (state == 0 && byte == kIac) {
          state = 1;
        } else if (state == 0 || (state == 1 && byte == kIac)) {
          toSz.push_back(buffer[i]);
          state = 0;
        } else {
          state = state == 1 && byte >= kWill ? 2 : 0;
        }
      }
    }
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(sz, buffer.data(), buffer.size());
      if (n > 0) {
        TelnetClient::Encode(std::string_view(buffer.data(), static_cast<std::size_t>(n)), toLink);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        szOpen = false;
      }
    }
    if (toSzAt < toSz.size() && szOpen) {
      const ssize_t n = write(sz, toSz.data() + toSzAt, toSz.size() - toSzAt);
      if (n > 0) toSzAt += static_cast<std::size_t>(n);
    }
    if (toLinkAt < toLink.size()) {
      const ssize_t n = write(link, toLink.data() + toLinkAt, toLink.size() - toLinkAt);
      if (n > 0) {
        toLinkAt += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    for (auto [bytes, at] : {std::pair{&toLink, &toLinkAt}, std::pair{&toSz, &toSzAt}}) {
      if (*at == bytes->size() || *at > (1u << 16)) {
        bytes->erase(0, *at);
        *at = 0;
      }
    }
  }
}

// (c)'s baseline: sz to rz directly (on telnet behind the stand-in and the caller's
// telnet client); false when a byte differs.
bool DirectTransfer(bool tcp, bool telnet, const std::string& file, const std::string& into,
                    double& seconds) {
  Connection c = Connect(tcp);
  // The door sends without Nagle on a TCP line (its answers would wait for delayed ACKs),
  // so sz gets the same: else the baseline waits for them and the door looks fast.
  if (tcp) {
    const int on = 1;
    setsockopt(c.server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  int szStatus = 0;
  int rzStatus = 0;
  if (!telnet) {
    const pid_t sz = SpawnOn(c.server, {"sz", "-b", "-q", file}, "");
    pollfd first{c.caller, POLLIN, 0};
    poll(&first, 1, static_cast<int>(kDeadlineSeconds * 1000));
    const auto start = Clock::now();
    const pid_t rz = SpawnOn(c.caller, {"rz", "-b", "-q"}, into);
    Close(c);
    szStatus = Reap(sz);
    rzStatus = Reap(rz);
    seconds = Since(start);
  } else {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const pid_t sz = SpawnOn(pair[1], {"sz", "-b", "-q", file}, "");
    close(pair[1]);
    std::thread server(ServeTelnet, pair[0], c.server);
    Caller caller(c.caller, true);
    Clock::time_point firstByte = Clock::now();
    rzStatus = caller.Receive(into, firstByte);
    seconds = Since(firstByte);
    szStatus = Reap(sz);
    server.join();
    close(pair[0]);
    Close(c);
  }
  const std::string name = file.substr(file.rfind('/') + 1);
  const bool same = ReadHostFile(into + "/" + name) == ReadHostFile(file);
  unlink((into + "/" + name).c_str());
  return szStatus == 0 && rzStatus == 0 && same;
}

// Per round: the door's seconds and the direct ones, each from the sender's first byte.
struct Transfers {
  std::vector<double> door, doorWhole, direct, plain;
};

struct Sends {
  double startUp = -1;  // writes to the line up to the first menu's prompt
  double perScreen = -1;
};

struct Shows {
  std::vector<double> door, copy, cat;
};

struct Figures {
  std::vector<double> keys, keysOutBuff, echoes;
  Sends sends, sendsOutBuff;
  Shows shows[std::size(kArtSizes)];
  Transfers transfers[2];
  bool checked = true;
};

constexpr std::size_t kTransferSizes[2] = {std::size_t{1} << 20, std::size_t{16} << 20};
// A 1 MiB transfer takes about 10 ms, in which one late wake-up of the scheduler is a tenth:
// each round keeps the fastest of a few downloads each way, so that rounds compare the
// programs rather than the scheduler.
constexpr int kTriesPerRound = 3;

// (a) with OUTBUFF=ON: a door of its own, the same keys.
bool KeysWithOutBuff(const std::string& dir, bool tcp, bool telnet, const std::string& console,
                     std::vector<double>& keys) {
  Door door = StartDoor(dir, tcp, telnet, console, true, true);
  Caller caller(door.line.caller, telnet);
  bool ok = caller.ReadUntil(kMenuPrompt);
  for (int i = 0; ok && i < kKeys; ++i) {
    const auto start = Clock::now();
    caller.Send("x");
    ok = caller.ReadUntil(kMenuPrompt);
    keys.push_back(Since(start));
  }
  caller.Send("4");
  caller.ReadUntil("Returning you to", 30);
  kill(door.pid, SIGKILL);
  Reap(door.pid);
  Close(door.line);
  if (!ok) std::fprintf(stderr, "%s: OUTBUFF=ON: no menu\n", KindName(tcp, telnet));
  return ok;
}

// (a)'s sends: the door's writes to the line from its start to the first menu's prompt,
// and then per menu over kCountedKeys keys, recorded by strace; the sysop's screen is off,
// so every write but a diagnostic is one to the caller. -1 without strace.
Sends CountSends(const std::string& dir, bool tcp, bool telnet, bool outBuff) {
  Sends sends;
  if (access("/usr/bin/strace", X_OK) != 0) return sends;
  char trace[] = "/tmp/bench_line_traceXXXXXX";
  close(mkstemp(trace));
  Door door = StartDoor(dir, tcp, telnet, "none", true, outBuff, trace);
  Caller caller(door.line.caller, telnet);
  bool ok = caller.ReadUntil(kMenuPrompt);
  for (int i = 0; ok && i < kCountedKeys; ++i) {
    caller.Send("x");
    ok = caller.ReadUntil(kMenuPrompt);
  }
  Close(door.line);  // the door ends on the lost line, and strace with it
  Reap(door.pid);
  if (ok) {
    std::ifstream in(trace);
    std::string line;
    int count = 0;
    int menus = 0;
    int startUp = -1;
    while (std::getline(in, line)) {
      if (line.rfind("write(2,", 0) == 0 || line.find('(') == std::string::npos) continue;
      ++count;
      if (line.find(kMenuPrompt) == std::string::npos) continue;
      if (startUp < 0) startUp = count;
      if (++menus == kCountedKeys + 1) break;
    }
    if (startUp >= 0 && menus == kCountedKeys + 1) {
      sends.startUp = startUp;
      sends.perScreen = static_cast<double>(count - startUp) / kCountedKeys;
    }
  }
  if (std::getenv("BENCH_LINE_KEEP_TRACE") != nullptr) {
    std::fprintf(stderr, "trace in %s\n", trace);
  } else {
    unlink(trace);
  }
  return sends;
}

bool OnlyDisplay() {
  return std::getenv("BENCH_LINE_ONLY_DISPLAY") != nullptr;
}

bool SkipTransfers() {
  return OnlyDisplay() || std::getenv("BENCH_LINE_SKIP_TRANSFERS") != nullptr;
}

bool RunKind(bool tcp, bool telnet, int rounds, const std::string& art, Figures& f) {
  fixture::DoorDir dir;
  MakeDoorDir(dir, art);
  const std::string received = dir.Host("caller");
  mkdir(received.c_str(), 0700);
  SysopScreen screen;
  const char* console = std::getenv("BENCH_LINE_CONSOLE");
  Door door =
      StartDoor(dir.path(), tcp, telnet, console != nullptr ? console : screen.path(), true);
  Caller caller(door.line.caller, telnet);
  bool ok = caller.ReadUntil(kMenuPrompt);
  if (!ok) std::fprintf(stderr, "%s: no menu\n", KindName(tcp, telnet));

  // (a) A key the menu does not know draws the menu again.
  const bool onlyDisplay = OnlyDisplay();
  for (int i = 0; ok && !onlyDisplay && i < kKeys; ++i) {
    const auto start = Clock::now();
    caller.Send("x");
    ok = caller.ReadUntil(kMenuPrompt);
    f.keys.push_back(Since(start));
  }
  if (!onlyDisplay) f.echoes = EchoTimes(tcp);
  if (ok && !onlyDisplay)
    ok = KeysWithOutBuff(dir.path(), tcp, telnet, screen.path(), f.keysOutBuff);
  if (ok && !onlyDisplay) {
    f.sends = CountSends(dir.path(), tcp, telnet, false);
    f.sendsOutBuff = CountSends(dir.path(), tcp, telnet, true);
  }

  // (b) The help text at each size, and back to the menu; rounds alternate the door and
  // its floor.
  for (std::size_t size = 0; size < std::size(kArtSizes); ++size) {
    const std::string sized = kArtSizes[size] == art.size() ? art : MakeArt(kArtSizes[size]);
    dir.WriteFile("answer.hlp", sized);
    Shows& s = f.shows[size];
    for (int i = 0; ok && i < rounds; ++i) {
      const auto start = Clock::now();
      caller.Send("?");
      ok = caller.ReadUntil(kHelpEnd);
      s.door.push_back(static_cast<double>(sized.size()) / Since(start) / 1e6);
      caller.Send("\r");
      ok = ok && caller.ReadUntil(kMenuPrompt);
      s.copy.push_back(static_cast<double>(sized.size()) /
                       CopySeconds(tcp, dir.Host("answer.hlp"), sized.size()) / 1e6);
      s.cat.push_back(static_cast<double>(sized.size()) /
                      CatSeconds(tcp, dir.Host("answer.hlp"), sized.size()) / 1e6);
    }
  }
  dir.WriteFile("answer.hlp", art);

  // (c) Each size: the packet into the mailbox, downloaded, checked; then sz to rz.
  const bool transfers = !SkipTransfers();
  for (int size = 0; transfers && size < 2; ++size) {
    const std::string bytes = testsupport::EveryByteValue(kTransferSizes[size], 7 + size);
    Transfers& t = f.transfers[size];
    for (int i = 0; ok && i < rounds; ++i) {
      double through = 0;
      double whole = 0;
      for (int k = 0; ok && k < kTriesPerRound; ++k) {
        dir.WriteFile("answ0001/PKT.SU1", bytes);
        caller.Send("3");
        ok = caller.ReadUntil(kChoicePrompt);
        caller.Send("D");
        ok = ok && caller.ReadUntil(kLogOffPrompt);
        const auto start = Clock::now();
        caller.Send("N");
        Clock::time_point firstByte = start;
        const int status = ok ? caller.Receive(received, firstByte) : -1;
        const double oneThrough = Since(firstByte);
        const double oneWhole = Since(start);
        const bool same = ReadHostFile(received + "/PKT.SU1") == bytes;
        unlink((received + "/PKT.SU1").c_str());
        if (status != 0 || !same) {
          std::fprintf(stderr, "%s: the download of %zu bytes failed (rz %d, %s)\n",
                       KindName(tcp, telnet), bytes.size(), status, same ? "same" : "differs");
          f.checked = false;
          ok = false;
          break;
        }
        through = k == 0 ? oneThrough : std::min(through, oneThrough);
        whole = k == 0 ? oneWhole : std::min(whole, oneWhole);
        ok = caller.ReadUntil(kSuccess) && caller.ReadUntil(kKeyPrompt);
        caller.Send(" ");
        ok = ok && caller.ReadUntil(kMenuPrompt);
      }
      if (!ok) break;
      dir.WriteFile("direct.bin", bytes);
      double direct = 0;
      double plain = 0;
      bool directOk = true;
      for (int k = 0; directOk && k < kTriesPerRound; ++k) {
        double oneDirect = 0;
        double onePlain = 0;
        directOk =
            DirectTransfer(tcp, telnet, dir.Host("direct.bin"), received, oneDirect) &&
            (!telnet || DirectTransfer(tcp, false, dir.Host("direct.bin"), received, onePlain));
        direct = k == 0 ? oneDirect : std::min(direct, oneDirect);
        plain = k == 0 ? onePlain : std::min(plain, onePlain);
      }
      if (!directOk) {
        std::fprintf(stderr, "sz to rz directly failed\n");
        f.checked = false;
        continue;
      }
      t.door.push_back(through);
      t.doorWhole.push_back(whole);
      t.direct.push_back(direct);
      if (telnet) t.plain.push_back(plain);
    }
  }
  if (ok) {
    caller.Send("4");
    caller.ReadUntil("Returning you to", 30);
    // A door that logs off ends on its own (under a profiler, that is when it writes its
    // figures); one that does not is ended.
    for (int i = 0; i < 100 && door.pid > 0; ++i) {
      if (waitpid(door.pid, nullptr, WNOHANG) == door.pid) door.pid = -1;
      pollfd none{-1, 0, 0};
      poll(&none, 0, door.pid > 0 ? 100 : 0);
    }
  }
  if (door.pid > 0) {
    kill(door.pid, SIGKILL);
    Reap(door.pid);
  }
  Close(door.line);
  return ok;
}

// Time on a processor, from the scheduler's nanosecond count (ticks are too coarse for
// a door that sleeps).
double CpuSeconds(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  sched >> ns;
  return ns / 1e9;
}

// (d) count doors at the menu on socket pairs, on the real clock.
double IdlePercent(int count, double seconds, const std::string& art) {
  fixture::DoorDir dir;
  MakeDoorDir(dir, art.substr(0, 1000));
  std::vector<Door> doors;
  std::vector<Caller> callers;
  for (int i = 0; i < count; ++i) {
    doors.push_back(StartDoor(dir.path(), false, false, "none", false));
    callers.emplace_back(doors.back().line.caller, false);
  }
  int atMenu = 0;
  for (Caller& caller : callers) atMenu += caller.ReadUntil(kMenuPrompt, 60);
  double before = 0;
  for (const Door& door : doors) before += CpuSeconds(door.pid);
  const auto start = Clock::now();
  while (Since(start) < seconds) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 100);
  }
  double after = 0;
  for (const Door& door : doors) after += CpuSeconds(door.pid);
  const double wall = Since(start);
  for (Door& door : doors) {
    kill(door.pid, SIGKILL);
    Reap(door.pid);
    Close(door.line);
  }
  if (atMenu != count)
    std::fprintf(stderr, "only %d of %d doors reached the menu\n", atMenu, count);
  return 100.0 * (after - before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double idleSeconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
  signal(SIGPIPE, SIG_IGN);
  for (const char* tool : {"/usr/bin/sz", "/usr/bin/rz"}) {
    if (access(tool, X_OK) != 0) {
      std::fprintf(stderr, "%s (lrzsz) is needed\n", tool);
      return 1;
    }
  }
  const std::string art = MakeArt();
  std::printf("median of %d rounds; %d keys at the menu; %zu bytes of help text\n", rounds, kKeys,
              art.size());
  bool met = true;
  for (const bool tcp : {false, true}) {
    for (const bool telnet : {false, true}) {
      Figures f;
      const bool ran = RunKind(tcp, telnet, rounds, art, f);
      std::printf("%s:\n", KindName(tcp, telnet));
      if (!ran || (f.keys.empty() && !OnlyDisplay())) {
        std::printf("  did not finish\n");
        met = false;
        continue;
      }
      const auto keyLine = [&f](const char* name, const std::vector<double>& keys,
                                const Sends& counted) {
        const double sends = counted.perScreen;
        const double median = Median(keys) * 1e3;
        const double p99 = Percentile(keys, 0.99) * 1e3;
        const bool met =
            median < kKeyMedianGoalMs && p99 < kKeyP99GoalMs && (sends < 0 || sends <= kSendsGoal);
        std::printf(
            "  key to the whole menu, %s: median %.3f ms, p99 %.3f ms, min %.3f, max %.3f; "
            "%.2f sends per screen, %.0f to the first menu (echo: median %.3f ms, p99 %.3f ms) "
            "%s\n",
            name, median, p99, *std::min_element(keys.begin(), keys.end()) * 1e3,
            *std::max_element(keys.begin(), keys.end()) * 1e3, sends, counted.startUp,
            Median(f.echoes) * 1e3, Percentile(f.echoes, 0.99) * 1e3, met ? "MET" : "NOT MET");
        return met;
      };
      bool keysMet = OnlyDisplay();
      if (!OnlyDisplay()) {
        keysMet = keyLine("OUTBUFF off", f.keys, f.sends);
        keysMet = !f.keysOutBuff.empty() && keyLine("OUTBUFF=ON ", f.keysOutBuff, f.sendsOutBuff) &&
                  keysMet;
      }
      bool displayMet = true;
      for (std::size_t size = 0; size < std::size(kArtSizes); ++size) {
        const Shows& s = f.shows[size];
        if (s.door.empty()) {
          std::printf("  help text %2zu MB: no round finished NOT MET\n", kArtSizes[size] >> 20);
          displayMet = false;
          continue;
        }
        std::vector<double> ratios;
        for (std::size_t i = 0; i < s.door.size(); ++i) ratios.push_back(s.door[i] / s.copy[i]);
        const double ratio = Median(ratios);
        const bool met = ratio >= kDisplayGoal;
        displayMet = displayMet && met;
        std::printf(
            "  help text %2zu MB: %.1f MB/s (in-process copy: %.1f MB/s; cat: %.1f MB/s), ratio "
            "to the copy median %.3f, min %.3f, max %.3f; to cat %.3f %s\n",
            kArtSizes[size] >> 20, Median(s.door), Median(s.copy), Median(s.cat), ratio,
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), Median(s.door) / Median(s.cat),
            met ? "MET" : "NOT MET");
      }
      bool zmodemMet = f.checked;
      for (int size = 0; size < 2; ++size) {
        const Transfers& t = f.transfers[size];
        if (SkipTransfers()) {
          std::printf("  Zmodem %2zu MiB: left out (BENCH_LINE_SKIP_TRANSFERS)\n",
                      kTransferSizes[size] >> 20);
          continue;
        }
        if (t.door.empty()) {
          std::printf("  Zmodem %2zu MiB: no round finished NOT MET\n", kTransferSizes[size] >> 20);
          zmodemMet = false;
          continue;
        }
        // Each round's ratio: the door's rate over the direct one measured right after it.
        std::vector<double> ratios, plainRatios;
        for (std::size_t i = 0; i < t.door.size(); ++i) {
          ratios.push_back(t.direct[i] / t.door[i]);
          if (!t.plain.empty()) plainRatios.push_back(t.plain[i] / t.door[i]);
        }
        const double ratio = Median(ratios);
        const bool sizeMet = f.checked && ratio >= kTransferGoal;
        zmodemMet = zmodemMet && sizeMet;
        const double mib = static_cast<double>(kTransferSizes[size]) / (1 << 20);
        std::printf(
            "  Zmodem %2zu MiB through the door and anssend: %.1f MiB/s (%.4f s, %.4f s from the "
            "key), sz to rz %.1f MiB/s (%.4f s): ratio median %.3f, min %.3f, max %.3f %s\n",
            kTransferSizes[size] >> 20, mib / Median(t.door), Median(t.door), Median(t.doorWhole),
            mib / Median(t.direct), Median(t.direct), ratio,
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), sizeMet ? "MET" : "NOT MET");
        if (!plainRatios.empty()) {
          std::printf(
              "    against sz to rz on the plain link: %.1f MiB/s, ratio median %.3f, min %.3f, "
              "max %.3f\n",
              mib / Median(t.plain), Median(plainRatios),
              *std::min_element(plainRatios.begin(), plainRatios.end()),
              *std::max_element(plainRatios.begin(), plainRatios.end()));
        }
      }
      met = met && keysMet && displayMet && zmodemMet;
    }
  }
  if (OnlyDisplay()) {
    std::printf("goals of the help text: %s\n", met ? "all met" : "NOT all met");
    return 0;
  }
  const double idle = IdlePercent(100, idleSeconds, art);
  std::printf("idle: 100 doors at the menu for %.0f s: %.2f %% of one core %s\n", idleSeconds, idle,
              idle < 5.0 ? "MET" : "NOT MET");
  met = met && idle < 5.0;
  std::printf("goals: %s\n", met ? "all met" : "NOT all met");
  return 0;
}
