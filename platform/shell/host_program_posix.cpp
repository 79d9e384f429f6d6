// The interpreter's host child: started with DOS handles 0-2 as its standard streams and
// no other descriptor, default signal actions and an empty signal mask (child_start.h);
// a child ended by a signal gives 128 + the signal's number. It ends when the interpreter
// does, however that ends.
//
// The child stays in the interpreter's process group. Under the door that group is the
// one the door started the interpreter in, and a hang-up sends it SIGHUP and 5 seconds
// later SIGKILL as a whole: the child has them from the door. Run alone (from cron), a
// SIGHUP or SIGTERM sent to the interpreter is passed on to the child. Either way the
// interpreter ends by the signal once the child has ended: were it to end at once, the
// child would be killed with it (child_start.h) before it could end by itself.
#include "platform/shell/host_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/base/child_start.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/shell/shell.h"

namespace shell::detail {
namespace {

namespace dos = platform::dos;

// The child a SIGHUP or SIGTERM is passed on to (0: none runs), and the last one that
// came while it ran.
volatile sig_atomic_t gRunningChild = 0;
volatile sig_atomic_t gPassedOn = 0;

constexpr std::array<int, 2> kPassedSignals = {SIGHUP, SIGTERM};

void EndBy(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
}

// The door started the interpreter in a group of its own and signals that group as a
// whole: the child has the signal already.
bool SentToTheGroupByTheDoor(const siginfo_t& info) {
  return getpgrp() == getpid() && info.si_code == SI_USER && info.si_pid == getppid();
}

void OnEndSignal(int signal, siginfo_t* info, void*) {
  const pid_t child = gRunningChild;
  if (child <= 0) {
    EndBy(signal);
    return;
  }
  if (!SentToTheGroupByTheDoor(*info)) kill(child, signal);
  gPassedOn = signal;
}

// While it lives, SIGHUP and SIGTERM sent to the interpreter alone reach child too; a
// signal the interpreter was started ignoring (nohup) is neither passed on nor taken.
class SignalsPassedOn {
 public:
  explicit SignalsPassedOn(pid_t child) {
    gPassedOn = 0;
    gRunningChild = child;
    for (std::size_t i = 0; i < kPassedSignals.size(); ++i) {
      sigaction(kPassedSignals[i], nullptr, &before_[i]);
      if (before_[i].sa_handler == SIG_IGN && (before_[i].sa_flags & SA_SIGINFO) == 0) continue;
      struct sigaction passOn {};
      passOn.sa_sigaction = OnEndSignal;
      passOn.sa_flags = SA_SIGINFO;
      sigemptyset(&passOn.sa_mask);
      for (int other : kPassedSignals) sigaddset(&passOn.sa_mask, other);
      sigaction(kPassedSignals[i], &passOn, nullptr);
    }
  }
  // The interpreter, told to end, ends by the signal now that the child has ended.
  ~SignalsPassedOn() {
    gRunningChild = 0;
    for (std::size_t i = 0; i < kPassedSignals.size(); ++i)
      sigaction(kPassedSignals[i], &before_[i], nullptr);
    if (gPassedOn != 0) EndBy(gPassedOn);
  }
  SignalsPassedOn(const SignalsPassedOn&) = delete;
  SignalsPassedOn& operator=(const SignalsPassedOn&) = delete;

 private:
  std::array<struct sigaction, kPassedSignals.size()> before_{};
};

}  // namespace

int RunHostProgram(const std::string& path, std::vector<std::string> arguments,
                   std::vector<std::string> environment) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Copies above 2 first, so that handles whose descriptors trade places cannot clobber
  // each other on the way to 0-2.
  platform::child_start::ChildSpec spec;
  for (int handle = 0; handle <= 2; ++handle) {
    const int fd = dos::HostFdOf(static_cast<platform::DosHandle>(handle));
    if (fd >= 0) spec.handles[handle] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  spec.path = path.c_str();
  spec.argv = argv.data();
  spec.envp = envp.data();
  dos::FlushAll();
  pid_t pid = 0;
  // Started from the thread that waits for it below: the child ends with this thread.
  const int error = platform::child_start::Start(spec, pid);
  for (int fd : spec.handles) {
    if (fd >= 0) close(fd);
  }
  if (error != 0) {
    PrintLine("Bad command or file name");
    platform::Tell(path + " cannot be started: " + std::strerror(error));
    return kFailed;
  }
  int status = 0;
  {
    const SignalsPassedOn passedOn(pid);
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kFailed;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return std::min(128 + WTERMSIG(status), 255);
  return kFailed;
}

}  // namespace shell::detail
