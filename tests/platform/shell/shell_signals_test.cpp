// What a program COMMAND.COM starts gets of the process around it: default signal
// actions and an empty mask whatever COMMAND.COM was started with, COMMAND.COM's own
// process group, and the signals that tell COMMAND.COM to end, both under the door
// (which signals the group it started COMMAND.COM in) and run alone, as cron does,
// where only COMMAND.COM is told.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/dos_temp_dir.h"
#include "support/run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kWaitsFlag = "--shell-child-waits-to-be-ended";

std::string StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return "missing";
}

void SayEnded(int signal) {
  const char* name = signal == SIGHUP ? "HUP\n" : signal == SIGTERM ? "TERM\n" : "OTHER\n";
  (void)!write(1, name, std::strlen(name));
  _exit(7);
}

// Started as COMMAND.COM's child: tells its group and its signal mask and ignored
// signals as the kernel shows them, then waits to be ended and says by what.
const bool kWaitingChild = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    if (argument != kWaitsFlag) continue;
    const std::string shown = "ready " + std::to_string(getpgrp()) + " " + StatusField("SigBlk") +
                              " " + StatusField("SigIgn") + "\n";
    struct sigaction action {};
    action.sa_handler = SayEnded;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    (void)!write(1, shown.data(), shown.size());
    alarm(60);  // never outlives a test that lost it
    for (;;) pause();
  }
  return false;
}();

// Reads from fd until text holds what, or the deadline passes; false then.
bool ReadUntil(int fd, std::string& text, const std::string& what, Clock::time_point deadline) {
  while (text.find(what) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

TEST(ShellSignals, TheProgramHasDefaultsTheGroupAndTheSignalThatEndsCommandCom) {
  const std::string interpreter = fixture::BinPath("COMMAND.COM");
  if (access(interpreter.c_str(), X_OK) != 0) GTEST_SKIP() << "no COMMAND.COM";
  testsupport::DosTempDir dir;
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ASSERT_EQ(symlink(self, dir.Host("SELF").c_str()), 0);
  struct Row {
    const char* name;
    bool underTheDoor;  // COMMAND.COM in a group of its own, which its parent signals
    int signal;
  };
  const Row rows[] = {
      {"alone, SIGTERM", false, SIGTERM},
      {"alone, SIGHUP", false, SIGHUP},
      {"under the door, SIGHUP to the group", true, SIGHUP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      if (row.underTheDoor) setpgid(0, 0);
      // What COMMAND.COM may have been started with keeps nothing from its programs.
      signal(SIGUSR1, SIG_IGN);
      signal(SIGPIPE, SIG_IGN);
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, SIGUSR2);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string line = dir.dos() + "SELF " + kWaitsFlag;
      execl(interpreter.c_str(), "COMMAND.COM", "/C", line.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    const auto deadline = Clock::now() + kDeadline;
    std::string text;
    const bool ready = ReadUntil(out[0], text, "\n", deadline);
    EXPECT_TRUE(ready) << text;
    std::istringstream shown(text);
    std::string word;
    long group = 0;
    std::string blocked;
    std::string ignored;
    shown >> word >> group >> blocked >> ignored;
    EXPECT_EQ(word, "ready");
    EXPECT_EQ(group, row.underTheDoor ? command : getpgrp());
    EXPECT_EQ(blocked, "0000000000000000");
    EXPECT_EQ(ignored, "0000000000000000");
    if (ready) {
      if (row.underTheDoor) {
        killpg(command, row.signal);
      } else {
        kill(command, row.signal);
      }
    }
    const std::string said = row.signal == SIGHUP ? "HUP\n" : "TERM\n";
    EXPECT_TRUE(ReadUntil(out[0], text, said, deadline)) << text;
    close(out[0]);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(command, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      poll(nullptr, 0, 5);
    }
    if (done != command) {
      kill(command, SIGKILL);
      waitpid(command, &status, 0);
      ADD_FAILURE() << "COMMAND.COM did not end";
      continue;
    }
    // Told to end, COMMAND.COM ends by the signal once its program has.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
  }
}

}  // namespace
