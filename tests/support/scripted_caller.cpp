// The scripted caller over POSIX sockets, fork and exec.
#include "support/scripted_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <tuple>

#include "support/loopback.h"

namespace testsupport {

namespace {

// The descriptor number Dial puts the program's end of the line on, just past the three standard
// streams; the same number is written into VDOS_COM1 as "fd:3".
constexpr int kLineFd = 3;
constexpr int kExitPollMs = 20;
constexpr std::size_t kRelayLimit = 65536;  // bytes queued each way before reading pauses

// Puts the number in errno into the message, so call it straight after the call that failed,
// before another one can change errno.
void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

// A normal exit gives 0-255 and anything else -1, which leaves -2 free for callers to mean that
// the deadline passed.
int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The deadline starts here so that Accept and Connect are bounded even when nothing is dialled;
// Dial starts it afresh.
ScriptedCaller::ScriptedCaller(Link link, Coding coding, Ms callDeadline)
    : link_(link),
      coding_(coding),
      callDeadline_(callDeadline),
      deadline_(std::chrono::steady_clock::now() + callDeadline) {
  switch (link) {
    case Link::kSocketPair: {
      int fds[2];
      // Close-on-exec keeps the caller's own end out of the child. If the program inherited a copy
      // of that end, the line would stay open after HangUp and the program would not see it drop.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
      fd_ = fds[0];
      doorEnd_ = fds[1];
      break;
    }
    case Link::kLoopbackTcp:
      std::tie(fd_, doorEnd_) = LoopbackPair();
      break;
    case Link::kPseudoTerminal: {
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      if (openpty(&fd_, &doorEnd_, nullptr, nullptr, &size) != 0) Fail("openpty");
      // openpty takes no close-on-exec flag, so both ends get it afterwards, for the same reason
      // as the socket pair.
      fcntl(fd_, F_SETFD, FD_CLOEXEC);
      fcntl(doorEnd_, F_SETFD, FD_CLOEXEC);
      break;
    }
    case Link::kListening:
      // Until Accept, fd_ is the listening socket and not a line; port_ is filled in for Port.
      fd_ = LoopbackListener(port_);
      break;
    case Link::kConnecting:
      break;
  }
}

bool ScriptedCaller::Connect(int port, Ms timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until && LeftMs() > 0) {
    // Each try takes a new socket, because POSIX leaves the state of a socket unspecified after a
    // failed connect.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = s;
      port_ = port;
      return true;
    }
    close(s);
    poll(nullptr, 0, kExitPollMs);  // nothing listens yet: the other program is starting
  }
  return false;
}

bool ScriptedCaller::Accept(Ms timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(std::min<int64_t>(timeout.count(), LeftMs()))) != 1) {
    return false;
  }
  const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return false;
  // The accepted connection takes the listener's place in fd_, so one object takes one call, and
  // reads and writes from here on go to the program.
  close(fd_);
  fd_ = accepted;
  return true;
}

// A program still running is killed and reaped, so that a failed test leaves neither a process nor
// a zombie behind. SIGKILL cannot be caught, so the wait does not depend on the program's
// cooperation.
ScriptedCaller::~ScriptedCaller() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
  CloseDoorEnd();
}

void ScriptedCaller::CloseDoorEnd() {
  if (doorEnd_ >= 0) close(doorEnd_);
  // The -1 makes a second call harmless: Dial closes this end and the destructor calls here again.
  doorEnd_ = -1;
}

void ScriptedCaller::Dial(const DialOptions& options) {
  const bool onStdio = options.lineOn != DialOptions::LineOn::kDescriptor3;
  const bool onTerminal = options.lineOn == DialOptions::LineOn::kTerminal;
  std::string binding = onStdio ? "stdio" : "fd:" + std::to_string(kLineFd);
  // A telnet caller on descriptor 3 gives "fd:3,telnet", a plain one on the standard streams
  // "stdio".
  if (coding_ == Coding::kTelnet) binding += ",telnet";
  std::vector<std::string> argv = {options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    const int errors = options.stderrPath.empty()
                           ? devNull
                           : open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (onTerminal) {
      // TIOCSCTTY needs a session leader without a controlling terminal, so setsid has to come
      // first.
      setsid();
      ioctl(doorEnd_, TIOCSCTTY, 0);
    }
    // A listening or connecting caller has no door end to pass on; the program's standard input
    // and output then go to /dev/null.
    const bool lineOnStdio = onStdio && doorEnd_ >= 0;
    dup2(lineOnStdio ? doorEnd_ : devNull, 0);
    dup2(lineOnStdio ? doorEnd_ : devNull, 1);
    dup2(onTerminal ? doorEnd_ : errors, 2);
    // Descriptor 3 is filled after the standard streams, because devNull or errors may itself have
    // been opened as 3 and must be copied before it is overwritten.
    if (!onStdio && doorEnd_ >= 0) {
      // dup2 clears close-on-exec, but not when the descriptor is already the one.
      if (doorEnd_ == kLineFd) {
        fcntl(kLineFd, F_SETFD, 0);
      } else {
        dup2(doorEnd_, kLineFd);
      }
    }
    // The child leaves through _exit so that it does not run the test process's exit handlers or
    // flush its copied output buffers. 126 means the directory could not be entered, 127 that the
    // program could not be started.
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.clearEnvironment) clearenv();
    // The order decides who wins: bindings inherited from the test's own environment go first,
    // then the line's binding is set, then the unset names are removed, and env comes last. A name
    // in both unset and env therefore ends up set, and env can replace VDOS_COM1.
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    if (options.bindLine) setenv("VDOS_COM1", binding.c_str(), 1);
    for (const std::string& name : options.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(options.program.c_str(), pointers.data());
    _exit(127);
  }
  // While the parent held a copy of the program's end, the caller would not see the line close
  // when the program exits, and ReadToEnd would run to the deadline.
  CloseDoorEnd();
  deadline_ = std::chrono::steady_clock::now() + callDeadline_;
}

int ScriptedCaller::WaitForExit() {
  // -2 also stands for a program that was not started or has already been reaped. At the deadline
  // pid_ is kept, so the destructor still kills the program.
  if (pid_ <= 0) return -2;
  int status = 0;
  for (;;) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (LeftMs() <= 0) return -2;
    // Keep the line drained meanwhile, so that a program writing its last screen is
    // not held up by a caller who waits for it to end.
    if (reading_ && !closed_ && fd_ >= 0) {
      ReadOnce(kExitPollMs, nullptr);
    } else {
      // With nothing to read ReadOnce would return at once and the loop would spin, so it sleeps
      // between checks instead.
      poll(nullptr, 0, kExitPollMs);
    }
  }
  // Forgetting the reaped pid keeps the destructor from killing an unrelated process that has been
  // given the same number.
  pid_ = -1;
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ExitCodeOf(status);
}

int64_t ScriptedCaller::LeftMs() const {
  return std::chrono::duration_cast<Ms>(deadline_ - std::chrono::steady_clock::now()).count();
}

bool ScriptedCaller::ReadOnce(int timeoutMs, std::string* toProgram) {
  if (!reading_ || closed_ || fd_ < 0) return false;
  // The wait is cut to what is left of the call and kept at 0 or more, since poll takes a negative
  // timeout as waiting forever.
  timeoutMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeoutMs, LeftMs())));
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const std::size_t size =
      bytesPerRead_ == 0 ? sizeof buffer : std::min(bytesPerRead_, sizeof buffer);
  const ssize_t n = read(fd_, buffer, size);
  if (n <= 0) {
    // Errors other than EAGAIN and EINTR count as the end of the line too: on Linux a
    // pseudo-terminal's master reads EIO, not 0, once the program's side is closed.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
    return false;
  }
  const std::string_view bytes(buffer, static_cast<std::size_t>(n));
  wire_.append(bytes);
  if (coding_ == Coding::kPlain) {
    received_.append(bytes);
    if (toProgram != nullptr) toProgram->append(bytes);
  } else {
    std::string data;
    std::string replies;
    telnet_.Decode(bytes, data, replies);
    received_ += data;
    if (toProgram != nullptr) *toProgram += data;
    // Answers go out before the next read, so a program waiting for its offers to be answered can
    // go on. An empty reply writes nothing.
    WriteAll(replies);
  }
  if (pause_.count() > 0) poll(nullptr, 0, static_cast<int>(pause_.count()));
  return true;
}

bool ScriptedCaller::ReadSome(Ms timeout) {
  return ReadOnce(static_cast<int>(timeout.count()), nullptr);
}

// Looks in what has already been read before waiting, so text that came earlier is found even on a
// closed line. On failure the mark stays where it was, and a later call can look for something
// else in the same bytes.
bool ScriptedCaller::WaitUntil(const std::string& haystack, std::size_t& mark,
                               std::string_view needle, Ms timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Each read is searched from where a match could still start: searching all since the
  // mark again after every read of a long screen makes the caller, not the program, the pace.
  std::size_t from = mark;
  for (;;) {
    const std::size_t at = haystack.find(needle, from);
    if (at != std::string::npos) {
      mark = at + needle.size();
      return true;
    }
    if (haystack.size() >= needle.size()) {
      // With 100 bytes read and a needle of 5, the next search starts at 96: a match at 95 or
      // before would have been complete and found already.
      from = std::max(from, haystack.size() - needle.size() + 1);
    }
    const auto left = std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || LeftMs() <= 0) return false;
    // A false from ReadOnce may just mean that no bytes came in time; the wait is given up here
    // only if no more can come.
    if (!ReadOnce(static_cast<int>(left.count()), nullptr) && (closed_ || !reading_)) {
      return false;
    }
  }
}

bool ScriptedCaller::ReadUntil(std::string_view text, Ms timeout) {
  return WaitUntil(received_, mark_, text, timeout);
}

bool ScriptedCaller::ReadUntilOnWire(std::string_view bytes, Ms timeout) {
  // The wire has a mark of its own, so a match here does not move the place where ReadUntil goes
  // on.
  return WaitUntil(wire_, wireMark_, bytes, timeout);
}

bool ScriptedCaller::ReadToEnd() {
  while (!closed_ && reading_ && fd_ >= 0 && LeftMs() > 0) {
    ReadOnce(static_cast<int>(LeftMs()), nullptr);
  }
  return closed_;
}

void ScriptedCaller::Send(std::string_view keys) {
  WriteAll(Encode(keys));
}

void ScriptedCaller::SendRaw(std::string_view wire) {
  WriteAll(wire);
}

void ScriptedCaller::HangUp() {
  // What was received stays searchable after this, but sending any bytes is reported as a test
  // failure.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  closed_ = true;
}

void ScriptedCaller::ReadSlowly(std::size_t bytesPerRead, Ms pause) {
  bytesPerRead_ = bytesPerRead;
  pause_ = pause;
}

// Call it before Dial if the program's send buffer is to shrink as well, since Dial closes the
// caller's copy of that end. The size belongs to the socket, so the program's copy keeps it. A
// pseudo-terminal is not a socket and is left as it was.
void ScriptedCaller::SetReceiveBuffer(int bytes) {
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  if (doorEnd_ >= 0) setsockopt(doorEnd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void ScriptedCaller::WriteAll(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && fd_ >= 0) {
    // send works only on sockets, so the pseudo-terminal needs write. MSG_NOSIGNAL turns a line
    // closed by the program into an error here instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = link_ == Link::kPseudoTerminal
                          ? write(fd_, bytes.data() + done, bytes.size() - done)
                          : send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{fd_, POLLOUT, 0};
    if (LeftMs() <= 0 || poll(&p, 1, static_cast<int>(LeftMs())) <= 0) break;
  }
  if (done < bytes.size()) {
    // ADD_FAILURE marks the test as failed but lets it run on, so callers get no sign of a short
    // write.
    ADD_FAILURE() << "the line took " << done << " of " << bytes.size() << " bytes";
  }
}

std::string ScriptedCaller::Encode(std::string_view data) const {
  if (coding_ == Coding::kPlain) return std::string(data);
  std::string wire;
  TelnetClient::Encode(data, wire);
  return wire;
}

int ScriptedCaller::RunOnLine(const std::vector<std::string>& argv, const std::string& cwd,
                              std::string_view handBackAfter, std::string_view armedBy) {
  int relay[2] = {-1, -1};
  const bool telnet = coding_ == Coding::kTelnet;
  // Without a relay the program reads fd_ itself, and what it takes appears in neither Wire nor
  // Received.
  const bool relayed = telnet || !handBackAfter.empty();
  if (relayed && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) {
    Fail("socketpair");
  }
  const int programEnd = relayed ? relay[1] : fd_;
  std::vector<std::string> args = argv;
  const pid_t program = fork();
  if (program < 0) Fail("fork");
  if (program == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(programEnd, 0);
    dup2(programEnd, 1);
    dup2(devNull, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(args[0].c_str(), pointers.data());
    _exit(127);
  }
  int status = 0;
  if (!relayed) {
    for (;;) {
      if (waitpid(program, &status, WNOHANG) == program) return ExitCodeOf(status);
      if (LeftMs() <= 0) break;
      poll(nullptr, 0, kExitPollMs);
    }
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    return -2;
  }
  close(relay[1]);
  const int local = relay[0];
  // Neither direction may block the loop, or a program that stops reading would also hold up its
  // own output and the deadline check.
  fcntl(local, F_SETFL, O_NONBLOCK);
  std::string toProgram;
  std::string toLine;
  std::string given;  // the tail of what the program got, where handBackAfter may end
  bool handedBack = false;
  bool armed = armedBy.empty();
  std::string sent;  // the tail of what the program sent, where armedBy may end
  char buffer[4096];
  int result = -2;
  while (LeftMs() > 0) {
    if (waitpid(program, &status, WNOHANG) == program) {
      result = ExitCodeOf(status);
      break;
    }
    // A full queue stops reading from its source, which passes the back-pressure on to the sender.
    // POLLOUT is asked for only with bytes waiting, because a writable descriptor would otherwise
    // end each poll at once.
    pollfd p[2] = {{fd_,
                    static_cast<short>((toProgram.size() < kRelayLimit ? POLLIN : 0) |
                                       (toLine.empty() ? 0 : POLLOUT)),
                    0},
                   {local,
                    static_cast<short>((toLine.size() < kRelayLimit ? POLLIN : 0) |
                                       (toProgram.empty() ? 0 : POLLOUT)),
                    0}};
    poll(p, 2, kExitPollMs);
    if ((p[0].revents & POLLIN) != 0) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        wire_.append(bytes);
        std::string data;
        if (telnet) {
          // Telnet answers join the same queue as the program's encoded bytes, each appended
          // whole, so an answer cannot land inside a doubled 0xFF.
          telnet_.Decode(bytes, data, toLine);
        } else {
          data = bytes;
        }
        std::size_t share = data.size();
        if (!handBackAfter.empty() && armed) {
          const std::size_t kept = given.size();
          given += data;
          const std::size_t end = given.find(handBackAfter);
          // The program's share ends with the marker, even one split across reads. With "OO", a
          // read ending in "O" leaves kept at 1; if "Oabc" follows, end is 0 and the share is 0 +
          // 2 - 1 = 1 byte, so "abc" is held back.
          share = handedBack ? 0
                  : end == std::string::npos
                      ? data.size()
                      : std::min(data.size(), end + handBackAfter.size() - kept);
          handedBack = handedBack || end != std::string::npos;
          given.erase(0, given.size() - std::min(given.size(), handBackAfter.size()));
        }
        toProgram.append(data, 0, share);
        // The bytes held back from the program are recorded here too, and the mark is not moved,
        // so a later ReadUntil finds the screen that follows the transfer.
        received_ += data;
      }
    }
    if ((p[1].revents & POLLIN) != 0) {
      const ssize_t n = read(local, buffer, sizeof buffer);
      if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (!armed) {
          sent += bytes;
          armed = sent.find(armedBy) != std::string::npos;
          // Keeps as many bytes as armedBy has, enough to recognise it when it is split between
          // two reads without storing the whole transfer.
          sent.erase(0, sent.size() - std::min(sent.size(), armedBy.size()));
        }
        toLine += Encode(bytes);
      }
    }
    if (!toProgram.empty()) {
      const ssize_t n =
          send(local, toProgram.data(), toProgram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) toProgram.erase(0, static_cast<std::size_t>(n));
    }
    if (!toLine.empty() && (p[0].revents & POLLOUT) != 0) {
      const ssize_t n = link_ == Link::kPseudoTerminal
                            ? write(fd_, toLine.data(), toLine.size())
                            : send(fd_, toLine.data(), toLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) toLine.erase(0, static_cast<std::size_t>(n));
    }
  }
  // Still -2 means that the time ran out before the program was reaped, so killing it here cannot
  // hit a reused pid.
  if (result == -2) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  close(local);
  return result;
}

int ScriptedCaller::ReceiveByZmodem(const std::vector<std::string>& argv, const std::string& cwd) {
  // The receiver's ZFIN is a hex header; only "OO" follows it from the sender.
  return RunOnLine(argv, cwd, "OO",
                   "**\x18"
                   "B08");
}

}  // namespace testsupport
