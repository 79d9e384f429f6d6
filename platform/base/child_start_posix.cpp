// fork and exec by hand, as posix_spawn cannot set the parent-death signal. Between
// fork and exec the child calls only async-signal-safe functions; it runs with every
// signal blocked until just before exec, so no handler of the program runs in it.
#include "platform/base/child_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/parent_death.h"

namespace platform::child_start {
namespace {

constexpr int kClosedUpTo = 65536;  // where a kernel without close_range stops closing

void CloseFrom(int first, int last) {
  if (first > last) return;
  if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
    return;
  for (int fd = first; fd <= last && fd < kClosedUpTo; ++fd) close(fd);
}

// Tells the parent why the child could not run, and ends it.
[[noreturn]] void Fail(int report) {
  const int error = errno;
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void RunChild(const ChildSpec& spec, pid_t parent, int report) {
  switch (parent_death::Arm(SIGKILL, parent)) {
    case parent_death::Armed::kYes:
      break;
    case parent_death::Armed::kParentGone:
      _exit(127);
    case parent_death::Armed::kFailed:
      Fail(report);
  }
  if (spec.ownGroup) {
    if (setpgid(0, 0) != 0) Fail(report);
  }
  for (int handle = 0; handle < 3; ++handle) {
    const int fd = spec.handles[handle];
    if (fd == handle) {
      if (fcntl(fd, F_SETFD, 0) != 0) Fail(report);
    } else if (fd >= 0) {
      if (dup2(fd, handle) < 0) Fail(report);
    } else {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0) Fail(report);
      if (null != handle) {
        if (dup2(null, handle) < 0) Fail(report);
        close(null);
      }
    }
  }
  CloseFrom(3, report - 1);
  CloseFrom(report + 1, ~0U >> 1);
  // From the background SIGTTOU would stop the child; it is blocked here.
  if (spec.ownGroup && spec.terminalHandle >= 0 && tcsetpgrp(spec.terminalHandle, getpid()) != 0)
    Fail(report);
  // Every action back to its default: a program the child runs meets no signal this one
  // ignores (nohup, SIGPIPE) or blocks.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0)
      sigaction(signal, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(spec.path, spec.argv, spec.envp);
  Fail(report);
}

// A descriptor of 3 or above, so that the child's 0-2 cannot land on it.
int High(int fd) {
  if (fd >= 3) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

}  // namespace

int Start(const ChildSpec& spec, pid_t& pid) {
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  report[0] = High(report[0]);
  report[1] = High(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    const int error = errno;
    for (int fd : report)
      if (fd >= 0) close(fd);
    return error;
  }
  const pid_t parent = getpid();
  sigset_t all;
  sigfillset(&all);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t child = fork();
  if (child == 0) RunChild(spec, parent, report[1]);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return forkError;
  }
  int childError = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    // It never ran: reaped here, so no caller waits for it.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return childError != 0 ? childError : ECHILD;
  }
  pid = child;
  return 0;
}

}  // namespace platform::child_start
