// The copy between sz's socket pair and the caller's line. The line's descriptors are
// the door's open files, shared with it: their O_NONBLOCK stays as it is. A socket is
// read and written with MSG_DONTWAIT; a pipe or terminal only after poll said it is
// ready, and written no more than PIPE_BUF at a time, which then cannot block.
//
// sz writes a block of about a kilobyte at a time and two progress lines on standard
// error for each. Woken for every one of them, this copy would move blocks one by one
// and cost sz a wake-up each. So after a large read from sz it looks at sz again only a
// moment later (unless the caller says something sz waits for), and its standard error,
// a large pipe, is read at the wakes that happen anyway and on a coarse timer, never
// polled.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/child_start.h"
#include "platform/base/diagnostics.h"
#include "platform/transfer/sz_line.h"

namespace transfer {
namespace {

// One read from sz takes at most this much; the line's buffer holds at most kToLine
// more than that, the caller's bytes for sz at most kToSz.
constexpr std::size_t kChunk = 128 * 1024;
constexpr std::size_t kToLine = 256 * 1024;
constexpr std::size_t kToSz = 64 * 1024;
// After at least a block from sz, its next bytes are taken this much later, in one piece.
constexpr uint64_t kHoldUs = 100;
constexpr std::size_t kHoldAfterBytes = 1024;
// sz's standard error is read at least this often (its pipe holds a long while of it).
constexpr int kReportEveryMs = 20;
constexpr int kReportPipeBytes = 1 << 20;
// After the caller hung up, sz has this long to end by itself (it takes a moment), then
// it is told with SIGHUP and, as long again later, killed.
constexpr int kEndGraceMs = 5000;
// sz's last bytes wait this long at most for a line that takes nothing, and a terminal
// this long for its output to drain.
constexpr int kLastBytesMs = 30000;
constexpr unsigned kDrainSeconds = 10;

uint64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

bool Gone(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Bytes waiting to go one way, taken from the front without copying down each time.
class Queue {
 public:
  const char* data() const { return bytes_.data() + at_; }
  std::size_t size() const { return bytes_.size() - at_; }
  bool empty() const { return size() == 0; }
  void Append(const char* data, std::size_t size) { bytes_.append(data, size); }
  void Consume(std::size_t n) {
    at_ += n;
    if (at_ == bytes_.size() || at_ > kChunk) {
      bytes_.erase(0, at_);
      at_ = 0;
    }
  }
  void Clear() {
    bytes_.clear();
    at_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// The program file a name stands for, as execvp would find it.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string list = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = end > start ? list.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// The descriptor moved to 3 or above (close-on-exec), so that setting up the child's
// 0, 1 and 2 cannot overwrite it even when this program was started without them.
int Above2(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void Nothing(int) {}

class Copy {
 public:
  Copy(int lineIn, int lineOut, int szEnd, int report, pid_t sz, SendReport& reader)
      : lineIn_(lineIn),
        lineOut_(lineOut),
        inSocket_(IsSocket(lineIn)),
        outSocket_(IsSocket(lineOut)),
        szEnd_(szEnd),
        report_(report),
        sz_(sz),
        reader_(reader) {}

  SzRun Run() {
    while (!szDone_ && !lost_) {
      Turn();
      if (hungUp_ && NowUs() >= hungUpUntilUs_) lost_ = true;
    }
    if (!lost_) LastBytesOut();
    EndSz();
    SzRun run;
    run.started = true;
    run.lineLost = lost_;
    run.hungUp = hungUp_;
    run.status = status_;
    return run;
  }

 private:
  // One wait and what it made possible.
  void Turn() {
    const uint64_t now = NowUs();
    const bool holding = holdUntilUs_ > now;
    pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {szEnd_, 0, 0}};
    if (!hungUp_ && toSz_.size() < kToSz) fds[0] = {lineIn_, POLLIN, 0};
    if (!toLine_.empty()) fds[1] = {lineOut_, POLLOUT, 0};
    if (!toSz_.empty() && szTakes_) fds[2].events |= POLLOUT;
    if (!holding && toLine_.size() < kToLine) fds[2].events |= POLLIN;
    timespec limit{};
    if (holding) {
      limit.tv_nsec = static_cast<long>((holdUntilUs_ - now) * 1000u);
    } else {
      limit.tv_nsec = kReportEveryMs * 1000000L;
    }
    if (ppoll(fds, 3, &limit, nullptr) < 0 && errno != EINTR) {
      lost_ = true;
      return;
    }
    if (fds[0].revents != 0) FromLine();
    bool toldSz = false;
    if (!toSz_.empty() && szTakes_) toldSz = ToSz();
    if (toldSz) {
      holdUntilUs_ = 0;  // sz's answer to it goes out at once
    } else if (holdUntilUs_ <= NowUs() && toLine_.size() < kToLine) {
      FromSz();
    }
    if (!toLine_.empty()) ToLine((fds[1].revents & POLLOUT) != 0);
    ReadReport();
  }

  void FromLine() {
    char buffer[kToSz];
    const std::size_t room = kToSz - toSz_.size();
    const ssize_t n =
        inSocket_ ? recv(lineIn_, buffer, room, MSG_DONTWAIT) : read(lineIn_, buffer, room);
    if (n > 0) {
      toSz_.Append(buffer, static_cast<std::size_t>(n));
      reader_.FeedReceiver(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || Gone(errno)) {
      // The caller hung up, or closed its end right after sz's last byte: sz reads the
      // end of its input and ends at once, failing unless it had finished.
      hungUp_ = true;
      hungUpUntilUs_ = NowUs() + static_cast<uint64_t>(kEndGraceMs) * 1000u;
      shutdown(szEnd_, SHUT_WR);
      szTakes_ = false;
      toSz_.Clear();
    }
  }

  bool ToSz() {
    const ssize_t n = send(szEnd_, toSz_.data(), toSz_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      toSz_.Consume(static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && Gone(errno)) {
      szTakes_ = false;  // sz reads no more: what the caller sent is nobody's now
      toSz_.Clear();
    }
    return false;
  }

  void FromSz() {
    std::vector<char>& buffer = szBuffer_;
    const ssize_t n = recv(szEnd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      toLine_.Append(buffer.data(), static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) >= kHoldAfterBytes) holdUntilUs_ = NowUs() + kHoldUs;
    } else if (n == 0 || Gone(errno)) {
      szDone_ = true;  // every byte sz wrote has been read
    }
  }

  // Writes what the line takes now; ready: poll said it takes some.
  void ToLine(bool ready) {
    if (outSocket_) {
      const ssize_t n = send(lineOut_, toLine_.data(), toLine_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        toLine_.Consume(static_cast<std::size_t>(n));
      } else if (n < 0 && Gone(errno)) {
        lost_ = true;
      }
      return;
    }
    for (std::size_t moved = 0; ready && !toLine_.empty() && moved < kChunk;) {
      const ssize_t n =
          write(lineOut_, toLine_.data(), std::min<std::size_t>(toLine_.size(), PIPE_BUF));
      if (n > 0) {
        toLine_.Consume(static_cast<std::size_t>(n));
        moved += static_cast<std::size_t>(n);
      } else if (n < 0 && Gone(errno)) {
        lost_ = true;
        return;
      }
      pollfd again{lineOut_, POLLOUT, 0};
      ready = poll(&again, 1, 0) > 0 && (again.revents & POLLOUT) != 0;
    }
  }

  void ReadReport() {
    if (report_ < 0) return;
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(report_, buffer, sizeof buffer);
      if (n > 0) {
        reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0 || Gone(errno)) {
        close(report_);
        report_ = -1;
      }
      return;
    }
  }

  // sz has ended its output: the rest goes onto the line, then it is drained.
  void LastBytesOut() {
    const uint64_t until = NowUs() + static_cast<uint64_t>(kLastBytesMs) * 1000u;
    while (!toLine_.empty() && !lost_) {
      const uint64_t now = NowUs();
      if (now >= until) {
        platform::Tell("the caller's line took not all of sz's last bytes");
        lost_ = true;
        return;
      }
      pollfd out{lineOut_, POLLOUT, 0};
      const int ready =
          poll(&out, 1, static_cast<int>(std::min<uint64_t>(until - now, 1000000u) / 1000u) + 1);
      if (ready < 0 && errno != EINTR) {
        lost_ = true;
        return;
      }
      ToLine(ready > 0 && (out.revents & POLLOUT) != 0);
      if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
          (out.revents & POLLOUT) == 0) {
        lost_ = true;
      }
      ReadReport();
    }
    // A terminal that hung up has nothing to drain to: what was written reached it.
    if (!lost_ && !hungUp_ && isatty(lineOut_) == 1) Drain();
  }

  // tcdrain waits for the terminal's output to be sent; a line held back by flow control
  // must not hold the program for good.
  void Drain() {
    struct sigaction wake {
    }, old{};
    wake.sa_handler = Nothing;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGALRM, &wake, &old);
    alarm(kDrainSeconds);
    const int error = tcdrain(lineOut_) == 0 ? 0 : errno;
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    if (error == EINTR) platform::Tell("the caller's terminal did not drain sz's last bytes");
    if (error == EINTR || error == EIO) lost_ = true;
  }

  // Closes sz's pair (after a hang-up, sz is told so) and waits for it, killing it when
  // it does not end.
  void EndSz() {
    if (lost_) shutdown(szEnd_, SHUT_RDWR);
    close(szEnd_);
    szEnd_ = -1;
    if (lost_) kill(sz_, SIGHUP);
    const uint64_t until = NowUs() + static_cast<uint64_t>(kEndGraceMs) * 1000u;
    bool killed = false;
    for (;;) {
      const pid_t got = waitpid(sz_, &status_, WNOHANG);
      if (got == sz_ || (got < 0 && errno != EINTR)) break;
      if (!killed && NowUs() >= until) {
        kill(sz_, SIGKILL);
        killed = true;
      }
      pollfd report{report_, POLLIN, 0};
      poll(&report, 1, report_ >= 0 ? 50 : 10);
      ReadReport();
    }
    // Whatever sz said last is in the pipe still; its writer is gone now.
    for (int turns = 0; report_ >= 0 && turns < 1000; ++turns) {
      pollfd report{report_, POLLIN, 0};
      poll(&report, 1, 100);
      ReadReport();
    }
    if (report_ >= 0) close(report_);
    report_ = -1;
  }

  const int lineIn_;
  const int lineOut_;
  const bool inSocket_;
  const bool outSocket_;
  int szEnd_;
  int report_;
  const pid_t sz_;
  SendReport& reader_;
  Queue toSz_;
  Queue toLine_;
  std::vector<char> szBuffer_ = std::vector<char>(kChunk);
  uint64_t holdUntilUs_ = 0;
  bool szTakes_ = true;
  bool szDone_ = false;
  bool lost_ = false;
  bool hungUp_ = false;
  uint64_t hungUpUntilUs_ = 0;
  int status_ = 0;
};

}  // namespace

SzRun RunOnLine(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int lineIn, int lineOut, SendReport& report) {
  SzRun run;
  const std::string program = argv.empty() ? std::string() : FindProgram(argv[0]);
  if (program.empty()) {
    const char* path = std::getenv("PATH");
    platform::Tell("cannot start sz (lrzsz): " + (argv.empty() ? std::string("sz") : argv[0]) +
                   " not found" +
                   (argv.empty() || argv[0].find('/') == std::string::npos
                        ? " on PATH (" + std::string(path != nullptr ? path : "/bin:/usr/bin") + ")"
                        : std::string()) +
                   ": install lrzsz or put its directory on PATH");
    return run;
  }
  int pair[2] = {-1, -1};
  int errors[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      pipe2(errors, O_CLOEXEC) != 0) {
    platform::Tell(std::string("cannot start sz (lrzsz): ") + std::strerror(errno));
    for (int fd : {pair[0], pair[1], errors[0], errors[1]})
      if (fd >= 0) close(fd);
    return run;
  }
  for (int* fd : {&pair[0], &pair[1], &errors[0], &errors[1]}) *fd = Above2(*fd);
  // Room for a long while of sz's progress lines between two reads (a smaller pipe, when
  // the host allows no more, only means more reads).
  fcntl(errors[0], F_SETPIPE_SZ, kReportPipeBytes);
  fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);

  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  std::vector<std::string> vars = env;
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  // sz ends with this program: a sender nobody relays for would hold the line's other
  // end (and the packets) until its own timeouts. Its signals are the defaults (this
  // program ignores SIGPIPE).
  platform::child_start::ChildSpec spec;
  spec.path = program.c_str();
  spec.argv = args.data();
  spec.envp = envp.data();
  spec.handles[0] = pair[1];
  spec.handles[1] = pair[1];
  spec.handles[2] = errors[1];
  pid_t pid = -1;
  const int error = platform::child_start::Start(spec, pid);
  close(pair[1]);
  close(errors[1]);
  if (error != 0) {
    close(pair[0]);
    close(errors[0]);
    platform::Tell("cannot start sz (lrzsz): " + program + ": " + std::strerror(error));
    return run;
  }
  return Copy(lineIn, lineOut, pair[0], errors[0], pid, report).Run();
}

}  // namespace transfer
