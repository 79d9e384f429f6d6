/*
 * Runs a door program in a child process and plays the caller at the other end of its line, which
 * is a Unix socket pair, a loopback TCP connection or a pseudo-terminal. Start has to come first,
 * since it sets the descriptor and process id that the other methods work on. What the program
 * sends collects in screen_, which ReadUntil searches, while Send writes the caller's bytes and
 * HangUp closes the caller's end. Wait reaps the child and records its processor time and any
 * fatal signal; the destructor kills a child that has not been reaped.
 */
#include "support/line_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testsupport {
namespace {

// This number must agree with the "fd:3" binding that Start passes in VDOS_COM1.
constexpr int kLineFd = 3;

void SetBuffers(int fd, int bytes) {
  // Zero or less keeps the system's default buffer sizes.
  if (bytes <= 0) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// A connected loopback pair: the caller's end and the door's.
bool TcpPair(int bufferBytes, int& caller, int& door) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so bind picks a free one and getsockname reads it back into address for
  // the connect below.
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  caller = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (caller >= 0) SetBuffers(caller, bufferBytes);  // before connecting: the window
  // The kernel completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards without blocking itself.
  ok = caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  door = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  if (door < 0) return false;
  SetBuffers(door, bufferBytes);
  return true;
}

}  // namespace

int64_t HostNowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LineCaller::~LineCaller() {
  if (fd_ >= 0) close(fd_);
  // Wait sets pid_ to -1 once it has reaped the child, so a process id that may since belong to
  // another process is not killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool LineCaller::Start(const DoorStart& start) {
  int door = -1;
  int ptySlave = -1;
  switch (line_) {
    case CallerLine::kSocket:
    case CallerLine::kStdio: {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
      fd_ = fds[0];
      door = fds[1];
      SetBuffers(fd_, start.bufferBytes);
      SetBuffers(door, start.bufferBytes);
      break;
    }
    case CallerLine::kTcp:
      if (!TcpPair(start.bufferBytes, fd_, door)) return false;
      break;
    case CallerLine::kPty: {
      int master = -1;
      if (openpty(&master, &ptySlave, nullptr, nullptr, nullptr) != 0) return false;
      // Without this the program would inherit the master side too, and closing it in HangUp would
      // not end the line.
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fd_ = master;
      break;
    }
  }
  const bool onStdio = line_ == CallerLine::kStdio || line_ == CallerLine::kPty;
  std::string binding = onStdio ? "stdio" : "fd:3";
  if (start.telnet) binding += ",telnet";
  pid_ = fork();
  if (pid_ == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    const int errors = start.errorsFile.empty()
                           ? devNull
                           : open(start.errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (line_ == CallerLine::kPty) {
      // Only a session leader can take a controlling terminal, so setsid has to come before
      // TIOCSCTTY.
      setsid();
      ioctl(ptySlave, TIOCSCTTY, 0);
      dup2(ptySlave, 0);
      dup2(ptySlave, 1);
    } else if (onStdio) {
      dup2(door, 0);
      dup2(door, 1);
    } else {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(door, kLineFd);  // dup2 clears close-on-exec
    }
    dup2(errors, 2);
    // _exit skips the exit handlers and buffered output copied from the test program. Wait returns
    // 126 for a failed chdir and 127 for a failed execv.
    if (chdir(start.cwd.c_str()) != 0) _exit(126);
    setenv("VDOS_COM1", binding.c_str(), 1);
    setenv("VDOS_CONSOLE", "none", 1);
    // These are cleared before start.env is applied, so a test can still set one of them on
    // purpose.
    for (const char* name : {"BV_DEBUG", "RASEM", "COMSPEC", "OUTBUFF"}) unsetenv(name);
    for (const auto& [name, value] : start.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(start.program.c_str())};
    for (const std::string& a : start.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(start.program.c_str(), argv.data());
    _exit(127);
  }
  // The parent gives up its copy of the door's end; otherwise the caller would see no end of file
  // when the program exits.
  if (door >= 0) close(door);
  if (ptySlave >= 0) close(ptySlave);
  return pid_ > 0;
}

// False stands for a timeout, an end of file and an error alike.
bool LineCaller::ReadSome(int waitMs, std::size_t most) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char buffer[1 << 16];
  const ssize_t n = read(fd_, buffer, std::min(most, sizeof buffer));
  if (n <= 0) return false;  // EIO on a pty master whose other side is gone
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool LineCaller::ReadUntil(std::string_view text, int waitMs, std::size_t from) {
  const int64_t deadline = HostNowMs() + waitMs;
  // The search runs before the first read, so text already on the screen succeeds at once.
  // Searching from the same start each time also finds text split over two reads.
  while (screen_.find(text, from) == std::string::npos) {
    const int64_t left = deadline - HostNowMs();
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
  }
  return true;
}

void LineCaller::ReadSlowly(std::size_t most, int pauseMs, int waitMs) {
  const int64_t deadline = HostNowMs() + waitMs;
  while (HostNowMs() < deadline) {
    pollfd none{-1, 0, 0};
    // The pause comes before each read, so most 100 with pauseMs 50 takes at most about 2000 bytes
    // a second.
    poll(&none, 0, pauseMs);  // the caller's own pace
    const int64_t left = deadline - HostNowMs();
    if (left <= 0 || !ReadSome(static_cast<int>(left), most)) return;
  }
}

void LineCaller::ReadToEnd(int waitMs) {
  const int64_t deadline = HostNowMs() + waitMs;
  for (int64_t left = waitMs; left > 0; left = deadline - HostNowMs()) {
    if (!ReadSome(static_cast<int>(left))) return;
  }
}

bool LineCaller::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the rest is offered again until nothing is left.
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LineCaller::HangUp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Returns the exit status, -1 when a signal ended the program, or -2 when there is no child or it
// is still running at the deadline. After -2 for a running child, Wait can be called again.
int LineCaller::Wait(int waitMs) {
  if (pid_ <= 0) return -2;
  const int64_t deadline = HostNowMs() + waitMs;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (HostNowMs() > deadline) return -2;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);  // another process's end, bounded by the deadline
  }
  pid_ = -1;
  cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFSIGNALED(status)) {
    signal_ = WTERMSIG(status);
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace testsupport
