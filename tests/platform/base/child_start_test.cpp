// Starting a host program: what its process is given, read from the kernel's view of it
// (/proc/<pid>/status and its process group), and the parent-death rule every process
// of the system follows, with real processes on both sides.
#include "platform/base/child_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/parent_death.h"

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);

// A field of /proc/<pid>/status ("SigBlk", "SigIgn"), as the kernel writes it.
std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return "missing";
}

// Reaps pid, or kills it once the deadline has passed; its wait status, -1 when it
// had to be killed.
int ReapBy(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    poll(nullptr, 0, 5);
  }
  return status;
}

void OnSignal(int) {}

// Whatever this program ignores, handles or blocks, the child starts with every action
// at its default and nothing blocked; in this program's group or in one of its own.
TEST(ChildStart, EveryChildHasDefaultSignalsAnEmptyMaskAndItsGroup) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction handle {};
  handle.sa_handler = OnSignal;
  struct sigaction usr1 {};
  struct sigaction pipeBefore {};
  struct sigaction term {};
  sigaction(SIGUSR1, &ignore, &usr1);
  sigaction(SIGPIPE, &ignore, &pipeBefore);
  sigaction(SIGTERM, &handle, &term);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGHUP);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &blocked, &mask);

  for (const bool ownGroup : {false, true}) {
    SCOPED_TRACE(ownGroup ? "a group of its own" : "this program's group");
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    char path[] = "/bin/cat";
    char* argv[] = {path, nullptr};
    char* envp[] = {nullptr};
    child_start::ChildSpec spec;
    spec.path = path;
    spec.argv = argv;
    spec.envp = envp;
    spec.handles[0] = fcntl(input[0], F_DUPFD_CLOEXEC, 3);
    spec.ownGroup = ownGroup;
    pid_t pid = 0;
    const int error = child_start::Start(spec, pid);
    close(spec.handles[0]);
    close(input[0]);
    ASSERT_EQ(error, 0);
    // Start returns once the child has run exec: cat waits for its input now.
    EXPECT_EQ(StatusField(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(StatusField(pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(getpgid(pid), ownGroup ? pid : getpgrp());
    close(input[1]);
    const int status = ReapBy(pid, Clock::now() + kDeadline);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTERM, &term, nullptr);
  sigaction(SIGPIPE, &pipeBefore, nullptr);
  sigaction(SIGUSR1, &usr1, nullptr);
}

// A middle process starts the child the rule is armed in, and is killed with SIGKILL:
// the child gets the signal asked for. Armed only after the middle process has died,
// the child is told its parent is gone (the kernel sends nothing then). The test adopts
// the orphans to see how they end.
TEST(ParentDeath, TheChildHasTheSignalOrIsToldItsParentIsGone) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool armFirst : {true, false}) {
    SCOPED_TRACE(armFirst ? "armed, then the parent dies" : "the parent dies, then armed");
    int toTest[2];     // the middle process's word: the child's pid
    int fromChild[2];  // the child's: what Arm said
    int toChild[2];
    ASSERT_EQ(pipe(toTest), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      close(toTest[0]);
      close(fromChild[0]);
      close(toChild[1]);
      const pid_t parent = getpid();
      const pid_t child = fork();
      if (child == 0) {
        char go = 0;
        if (!armFirst && read(toChild[0], &go, 1) != 1) _exit(2);
        const char armed = static_cast<char>(parent_death::Arm(SIGUSR1, parent));
        (void)!write(fromChild[1], &armed, 1);
        // Until the test lets it go: then only the signal could have ended it.
        (void)!read(toChild[0], &go, 1);
        _exit(0);
      }
      const pid_t pid = child;
      (void)!write(toTest[1], &pid, sizeof pid);
      pause();
      _exit(0);
    }
    close(toTest[1]);
    close(fromChild[1]);
    close(toChild[0]);
    pid_t child = 0;
    ASSERT_EQ(read(toTest[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    const auto deadline = Clock::now() + kDeadline;
    char armed = -1;
    if (armFirst) {
      EXPECT_EQ(read(fromChild[0], &armed, 1), 1);
    }
    kill(middle, SIGKILL);
    const int middleStatus = ReapBy(middle, deadline);
    EXPECT_TRUE(WIFSIGNALED(middleStatus) && WTERMSIG(middleStatus) == SIGKILL) << middleStatus;
    if (!armFirst) {
      ASSERT_EQ(write(toChild[1], "g", 1), 1);
      EXPECT_EQ(read(fromChild[0], &armed, 1), 1);
      EXPECT_EQ(armed, static_cast<char>(parent_death::Armed::kParentGone));
      close(toChild[1]);
      const int status = ReapBy(child, deadline);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_EQ(armed, static_cast<char>(parent_death::Armed::kYes));
      const int status = ReapBy(child, deadline);
      close(toChild[1]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    }
    close(toTest[0]);
    close(fromChild[0]);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
