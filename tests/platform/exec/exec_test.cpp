// Load and execute of host programs: the command tail as arguments, the exit code and
// termination type through 4Dh, standard handles after a redirection, no other
// descriptor, default signal actions, the environment block, DOS's errors for what
// cannot run, and children (the interpreter's too) that end when their parent is killed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/child_wait.h"
#include "platform/base/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/exec/load_exec.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"
#include "support/dos_temp_dir.h"
#include "support/run.h"

namespace {

using namespace platform;

constexpr const char* kFdsFlag = "--exec-child-lists-fds";

// Started as the child: prints its open descriptors but the listing's own, then ends.
const bool kChildStarted = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    if (argument != kFdsFlag) continue;
    in.close();
    DIR* dir = opendir("/proc/self/fd");
    std::string out;
    for (dirent* e = dir ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir)) continue;
      out += std::string(e->d_name) + " ";
    }
    if (dir) closedir(dir);
    (void)!write(1, out.data(), out.size());
    _exit(0);
  }
  return false;
}();

constexpr const char* kSignalsFlag = "--exec-child-shows-signals";

// Started as the child: prints whether SIGUSR1 is ignored and SIGUSR2 blocked in it.
const bool kSignalChildStarted = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    if (argument != kSignalsFlag) continue;
    struct sigaction action {};
    sigaction(SIGUSR1, nullptr, &action);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    const std::string out = std::string(action.sa_handler == SIG_IGN ? "ignored" : "default") +
                            (sigismember(&mask, SIGUSR2) ? " blocked" : " open");
    (void)!write(1, out.data(), out.size());
    _exit(0);
  }
  return false;
}();

class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::ResetMemory();
    Script("EXIT.SH", "exit \"$1\"");
    Script("KILL.SH", "kill -KILL $$");
    Script("ARGS.SH", "for a in \"$@\"; do echo \"[$a]\"; done");
    Script("ENV.SH", "echo \"$FOO|$PATH|${HOME-unset}|$EXEC_PROBE|$COMSPEC\"");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_EQ(symlink(self, dir_.Host("SELF").c_str()), 0);
  }
  void TearDown() override {
    unsetenv("EXEC_PROBE");
    memory::ResetMemory();
  }

  void Script(const std::string& name, const std::string& body) const {
    dir_.Write(name, "#!/bin/sh\n" + body + "\n");
    chmod(dir_.Host(name).c_str(), 0755);
  }

  // 4B00h with a parameter block and the tail in a block of conventional memory.
  uint16_t Run(const std::string& program, const std::string& tail, uint16_t envSegment = 0) {
    uint16_t block = 0;
    uint16_t largest = 0;
    EXPECT_EQ(memory::AllocateMemory(0x20, block, largest), kDosOk);
    uint8_t* p = memory::At(block, 0);
    std::memset(p, 0, 0x200);
    const uint16_t words[7] = {envSegment, 0x20, block, 0x180, block, 0x190, block};
    std::memcpy(p, words, sizeof words);
    p[0x20] = static_cast<uint8_t>(tail.size());
    std::memcpy(p + 0x21, tail.data(), tail.size());
    p[0x21 + tail.size()] = 0x0D;
    const uint16_t error = exec::Exec(program, block, 0);
    EXPECT_EQ(memory::FreeMemory(block), kDosOk);
    return error;
  }

  // Run with DOS handle 1 pointed at a file, as a launcher's redirection does.
  std::string Output(const std::string& program, const std::string& tail, uint16_t envSegment = 0) {
    DosHandle file = 0;
    DosHandle saved = 0;
    EXPECT_EQ(dos::Create(dir_.dos() + "OUT.TXT", 0, file), kDosOk);
    EXPECT_EQ(dos::Duplicate(kStdOut, saved), kDosOk);
    EXPECT_EQ(dos::ForceDuplicate(file, kStdOut), kDosOk);
    EXPECT_EQ(dos::Close(file), kDosOk);
    EXPECT_EQ(Run(program, tail, envSegment), kDosOk);
    EXPECT_EQ(dos::ForceDuplicate(saved, kStdOut), kDosOk);
    EXPECT_EQ(dos::Close(saved), kDosOk);
    return dir_.Read("OUT.TXT");
  }

  std::string Dos(const std::string& name) const { return dir_.dos() + name; }

  testsupport::DosTempDir dir_;
};

TEST_F(Exec, ExitCodeIsTheLowByteOfTheReturnCode) {
  struct Row {
    const char* tail;
    uint16_t code;
  };
  for (const Row& row : {Row{" 0", 0x0000}, Row{" 3", 0x0003}, Row{" 255", 0x00FF}}) {
    SCOPED_TRACE(row.tail);
    ASSERT_EQ(Run(Dos("EXIT.SH"), row.tail), kDosOk);
    EXPECT_EQ(exec::ChildReturnCode(), row.code);
  }
}

TEST_F(Exec, AChildKilledBySignalEndsWithTerminationTypeTwo) {
  ASSERT_EQ(Run(Dos("KILL.SH"), ""), kDosOk);
  EXPECT_EQ(exec::ChildReturnCode(), 0x0200 | SIGKILL);
}

TEST_F(Exec, TailSplitsIntoArgumentsAndReachesARedirectedStdout) {
  EXPECT_EQ(Output(Dos("ARGS.SH"), " one \"two words\"\tthree  "), "[one]\n[two words]\n[three]\n");
  // The door's own standard output is back.
  EXPECT_EQ(dos::HostFdOf(kStdOut), 1);
}

TEST_F(Exec, TheInterpreterGetsItsCommandLineIntact) {
  EXPECT_EQ(Output("Z:\\COMMAND.COM", " /c echo a  b;c"), "a  b;c\r\n");
  ASSERT_EQ(Run("Z:\\COMMAND.COM", " /C exit 4"), kDosOk);
  EXPECT_EQ(exec::ChildReturnCode(), 0x0004);
}

std::string gConsoleText;
void CaptureConsole(std::string_view bytes) {
  gConsoleText.append(bytes);
}

TEST_F(Exec, WhatAChildWritesToTheConsoleReachesTheConsole) {
  // As in the door: handles 0-2 are CON, and CON is the local screen.
  gConsoleText.clear();
  dos::SetConsoleSink(&CaptureConsole);
  dos::UseConsoleAsStandardHandles();
  Script("BOTH.SH", "echo out; echo err >&2; read line || echo no-input");
  ASSERT_EQ(Run(Dos("BOTH.SH"), ""), kDosOk);
  EXPECT_EQ(exec::ChildReturnCode(), 0x0000);
  dos::SetConsoleSink(nullptr);
  dos::Reset();
  EXPECT_EQ(gConsoleText, "out\nerr\nno-input\n");
}

TEST_F(Exec, NoDescriptorButTheStandardOnesReachesTheChild) {
  const int plain = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(plain, 3);
  DosHandle open = 0;
  dir_.Write("DATA.TXT", "x");
  ASSERT_EQ(dos::Open(Dos("DATA.TXT"), openmode::kRead, open), kDosOk);
  EXPECT_EQ(Output(Dos("SELF"), std::string(" ") + kFdsFlag), "0 1 2 ");
  dos::Close(open);
  close(plain);
}

TEST_F(Exec, TheEnvironmentBlockReachesTheChildWithAHostPath) {
  uint16_t env = 0;
  uint16_t largest = 0;
  ASSERT_EQ(memory::AllocateMemory(4, env, largest), kDosOk);
  const char strings[] = "FOO=bar\0PATH=C:\\BIN;C:\\USR\\BIN\0\0";
  std::memcpy(memory::At(env, 0), strings, sizeof strings);
  EXPECT_EQ(Output(Dos("ENV.SH"), "", env), "bar|/bin:/usr/bin|unset||\n");
  // TMP and TEMP, in DOS form in the block, reach a host program in host form.
  Script("TMPS.SH", "echo \"$TMP|$TEMP\"");
  const char temps[] = "TMP=C:\\TMP\0TEMP=C:\\VAR\\TMP\0\0";
  std::memcpy(memory::At(env, 0), temps, sizeof temps);
  EXPECT_EQ(Output(Dos("TMPS.SH"), "", env), "/tmp|/var/tmp\n");
  // Segment 0: the program's own environment, COMSPEC included.
  setenv("EXEC_PROBE", "seen", 1);
  const char* path = getenv("PATH");
  const char* home = getenv("HOME");
  EXPECT_EQ(Output(Dos("ENV.SH"), ""), std::string("|") + (path ? path : "") + "|" +
                                           (home ? home : "unset") + "|seen|" +
                                           dos::GetEnv("COMSPEC") + "\n");
}

TEST_F(Exec, WhatCannotRunGivesDosErrors) {
  dir_.Write("PLAIN.SH", "#!/bin/sh\nexit 0\n");
  chmod(dir_.Host("PLAIN.SH").c_str(), 0644);
  dir_.Write("JUNK.EXE", "MZ not a host program");
  chmod(dir_.Host("JUNK.EXE").c_str(), 0755);
  mkdir(dir_.Host("SUB").c_str(), 0755);
  struct Row {
    std::string program;
    uint16_t error;
  };
  const Row rows[] = {
      {Dos("MISSING.EXE"), kDosFileNotFound},
      {Dos("NODIR\\X.EXE"), kDosPathNotFound},
      {Dos("PLAIN.SH"), kDosAccessDenied},
      {Dos("SUB"), kDosAccessDenied},
      {Dos("JUNK.EXE"), 11},
      {"", kDosFileNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    EXPECT_EQ(Run(row.program, ""), row.error);
  }
}

TEST_F(Exec, ABrokenChainRefusesToLoad) {
  const uint16_t psp = memory::CurrentPsp();
  const uint8_t kept = *memory::At(psp - 1, 0);
  *memory::At(psp - 1, 0) = 0;
  uint16_t words[7] = {};
  std::memcpy(memory::At(0x9000, 0), words, sizeof words);
  EXPECT_EQ(exec::Exec(Dos("EXIT.SH"), 0x9000, 0), 7);
  *memory::At(psp - 1, 0) = kept;
}

// A hook that asks for the running child to end (as the FOSSIL driver does when the
// caller hangs up) once the child has written its pid.
class EndingHook : public child_wait::Hook {
 public:
  explicit EndingHook(std::string pidFile) : pidFile_(std::move(pidFile)) {
    if (pipe(wake_) == 0) (void)!write(wake_[1], "x", 1);  // always readable: look often
  }
  ~EndingHook() override {
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }
  void Prepare(std::vector<pollfd>& fds) override { fds.push_back({wake_[0], POLLIN, 0}); }
  void Pump() override {}
  void ChildEnded() override {}
  bool EndChild() override {
    std::ifstream in(pidFile_);
    std::string line;
    return std::getline(in, line) && !line.empty();
  }

 private:
  std::string pidFile_;
  int wake_[2] = {-1, -1};
};

// The child's group gets SIGHUP; what is left of it 5 s later on the platform clock gets
// SIGKILL: a child that ends on SIGHUP ends with it, one that ignores it is killed.
TEST_F(Exec, AChildToEndGetsSighupThenSigkillFiveSecondsLater) {
  struct Row {
    const char* name;
    const char* body;
    uint16_t result;
    bool waitsFiveSeconds;
  };
  const Row rows[] = {
      {"ends on SIGHUP", "echo $$ > PID\nwhile :; do sleep 0.05; done", 0x0201, false},
      {"ignores SIGHUP", "trap '' HUP\necho $$ > PID\nwhile :; do sleep 0.05; done", 0x0209, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir_.Host("PID").c_str());
    Script("HANG.SH", "cd " + dir_.host() + "\n" + row.body);
    VirtualClock clock;
    InstallClock(&clock);
    EndingHook hook(dir_.Host("PID"));
    child_wait::AddHook(hook);
    ASSERT_EQ(Run(Dos("HANG.SH"), ""), kDosOk);
    child_wait::RemoveHook(hook);
    InstallClock(nullptr);
    EXPECT_EQ(exec::ChildReturnCode(), row.result);
    // SIGKILL comes 5 s on; a group that ended on SIGHUP may be reaped sooner.
    if (row.waitsFiveSeconds) {
      EXPECT_EQ(clock.MonotonicMs(), 5000u);
    }
    EXPECT_LE(clock.MonotonicMs(), 5000u);
    const pid_t child = static_cast<pid_t>(std::atoi(dir_.Read("PID").c_str()));
    ASSERT_GT(child, 0);
    EXPECT_NE(kill(child, 0), 0);  // nothing of the group is left
  }
}

TEST_F(Exec, AChildGetsDefaultSignalActionsAndAnEmptyMask) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGUSR1, &ignore, &before);
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &usr2, &mask);
  const std::string shown = Output(Dos("SELF"), std::string(" ") + kSignalsFlag);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(shown, "default open");
}

// The program that started a child is killed with SIGKILL, so nothing of it can end the
// child: the child (a transfer program that ignores SIGHUP) is killed all the same, when
// Exec started it, when the interpreter did, and when Exec started the interpreter that
// started it. The test adopts the orphans to see how they ended.
TEST_F(Exec, AChildEndsWhenItsParentIsKilled) {
  Script("SENDER.SH",
         "cd " + dir_.host() + "\necho $$ > PID.tmp && mv PID.tmp PID\ntrap '' HUP\nexec sleep 60");
  const std::string interpreter = fixture::BinPath("COMMAND.COM");
  if (access(interpreter.c_str(), X_OK) != 0) GTEST_SKIP() << "no COMMAND.COM";
  enum class Parent { kExec, kInterpreter, kExecOfInterpreter };
  struct Row {
    const char* name;
    Parent parent;
  };
  const Row rows[] = {{"Exec", Parent::kExec},
                      {"COMMAND.COM", Parent::kInterpreter},
                      {"Exec of COMMAND.COM", Parent::kExecOfInterpreter}};
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir_.Host("PID").c_str());
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      if (row.parent == Parent::kInterpreter) {
        execl(interpreter.c_str(), "COMMAND.COM", "/C", Dos("SENDER.SH").c_str(), nullptr);
        _exit(127);
      }
      const bool viaInterpreter = row.parent == Parent::kExecOfInterpreter;
      uint16_t block = 0;
      uint16_t largest = 0;
      if (memory::AllocateMemory(0x20, block, largest) != kDosOk) _exit(126);
      uint8_t* p = memory::At(block, 0);
      std::memset(p, 0, 0x200);
      const std::string tail = viaInterpreter ? " /c " + Dos("SENDER.SH") : "";
      const uint16_t words[7] = {0, 0x20, block, 0x180, block, 0x190, block};
      std::memcpy(p, words, sizeof words);
      p[0x20] = static_cast<uint8_t>(tail.size());
      std::memcpy(p + 0x21, tail.data(), tail.size());
      p[0x21 + tail.size()] = 0x0D;
      _exit(exec::Exec(viaInterpreter ? "Z:\\COMMAND.COM" : Dos("SENDER.SH"), block, 0));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dir_.Exists("PID") && std::chrono::steady_clock::now() < deadline) {
      poll(nullptr, 0, 10);
    }
    const pid_t sender = static_cast<pid_t>(std::atoi(dir_.Read("PID").c_str()));
    kill(parent, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_GT(sender, 0) << "the child never ran";
    // It is the test's to reap only once the interpreter between them has ended.
    pid_t done = 0;
    while ((done = waitpid(sender, &status, WNOHANG)) != sender && (done == 0 || errno == ECHILD) &&
           std::chrono::steady_clock::now() < deadline) {
      poll(nullptr, 0, 10);
    }
    if (done != sender) kill(sender, SIGKILL);
    ASSERT_EQ(done, sender) << "the child outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {  // the interpreter in between
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
