// Load and execute (4B00h) of a host program as a child process, and the child's return
// code (4Dh).
//
// What the child gets:
// - its file: the host file the DOS path names; it must be a regular file with an execute
//   bit (5 otherwise; 11 when the host cannot run its format).
// - its arguments, from the command tail of the parameter block (count, text, 0Dh): split
//   at blanks and tabs, double quotes grouping words as a DOS C runtime reads a tail. The
//   platform's COMMAND.COM gets the text after its "/C" switch as one argument, so the
//   command line reaches it intact. argv[0] is the host path. Bytes pass unchanged, the
//   whole tail even past the 126 characters DOS would copy.
// - its standard handles: DOS handles 0-2 (a closed one reads as the null device); no
//   other descriptor (every one from 3 up is closed in the child), default signal
//   actions and an empty signal mask.
// - its environment: environment segment 0 gives the host environment with COMSPEC added
//   when the host has none; a segment of its own gives that block's strings, with PATH
//   turned back to host form.
// The chain is left as it is while the child runs: the child's memory is the host's.
// A child ended by a signal reports termination type 02h with the signal number as the
// low byte.
//
// The child runs in a process group of its own. When a hook asks for it to end (the
// caller's line is gone, the program was told to end) the group gets SIGHUP and, 5
// seconds later on the platform clock, SIGKILL: no child holds a node or its line.
// Where one of its handles is the program's controlling terminal (a pseudo-terminal
// line), the child's group is the terminal's foreground group while it runs, so it can
// read and set the line without being stopped; the program's group gets it back after.
// The child ends when the program does, however the program ends (child_start.h).
#include "platform/exec/load_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/child_start.h"
#include "platform/base/child_wait.h"
#include "platform/base/clock.h"
#include "platform/base/idle_sources.h"
#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/dos_memory_internal.h"
#include "platform/memory/memory.h"

extern char** environ;

namespace platform::exec {
namespace {

constexpr uint16_t kBadFormat = 11;
constexpr uint16_t kNormalEnd = 0x0000;
constexpr uint16_t kCriticalEnd = 0x0200;
constexpr std::string_view kInterpreterName = "COMMAND.COM";

uint16_t childReturnCode = 0;

uint8_t Byte(uint32_t linear) {
  return linear < memory::kSize ? *memory::At(linear) : 0;
}

uint16_t WordAt(uint32_t linear) {
  return static_cast<uint16_t>(Byte(linear) | (Byte(linear + 1) << 8));
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The tail's words, as a DOS C runtime splits them.
std::vector<std::string> Words(std::string_view tail) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    if (i >= tail.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < tail.size() && (quoted || !IsBlank(tail[i])); ++i) {
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        word += tail[i];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The interpreter's words: switches before "/C" one by one, then "/c" and the rest of the
// line as one word.
std::vector<std::string> InterpreterWords(std::string_view tail) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    if (i >= tail.size()) break;
    if (tail[i] == '/' && i + 1 < tail.size() && (tail[i + 1] == 'c' || tail[i + 1] == 'C')) {
      words.emplace_back("/c");
      i += 2;
      while (i < tail.size() && IsBlank(tail[i])) ++i;
      if (i < tail.size()) words.emplace_back(tail.substr(i));
      break;
    }
    size_t end = i;
    while (end < tail.size() && !IsBlank(tail[end])) ++end;
    words.emplace_back(tail.substr(i, end - i));
    i = end;
  }
  return words;
}

bool IsInterpreter(const std::string& host) {
  const size_t slash = host.rfind('/');
  const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  if (Upper(host.substr(slash + 1)) != kInterpreterName) return false;
  struct stat a {};
  struct stat b {};
  return stat(dir.c_str(), &a) == 0 && stat(ProgramHostDirectory().c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The command tail at segment:offset: count, text, 0Dh (a CR before the count ends it).
std::string Tail(uint16_t segment, uint16_t offset) {
  const uint32_t at = memory::Linear(segment, offset);
  const uint8_t count = Byte(at);
  std::string tail;
  for (uint32_t i = 0; i < count; ++i) {
    const auto c = static_cast<char>(Byte(at + 1 + i));
    if (c == '\r') break;
    tail += c;
  }
  return tail;
}

// "C:\usr\bin;C:\bin" -> "/usr/bin:/bin"; entries no drive reaches are left out. A list
// already in host form stays.
std::string HostPathList(std::string_view list) {
  if (list.find_first_of(";\\") == std::string_view::npos && !list.empty() && list[0] == '/') {
    return std::string(list);
  }
  std::string out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(';', i);
    if (j == std::string_view::npos) j = list.size();
    std::string host;
    if (j > i && dos::HostPath(list.substr(i, j - i), host) == kDosOk) {
      if (!out.empty()) out += ':';
      out += host;
    }
    i = j + 1;
  }
  return out;
}

// The strings of the environment block at segment, PATH, TMP and TEMP in host form.
std::vector<std::string> BlockEnvironment(uint16_t segment) {
  std::vector<std::string> env;
  const uint32_t start = memory::Linear(segment, 0);
  uint32_t at = start;
  while (at - start < memory::detail::kEnvironmentMaxBytes && Byte(at) != 0) {
    std::string entry;
    while (at < memory::kSize && Byte(at) != 0) entry += static_cast<char>(Byte(at++));
    ++at;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && Upper(entry.substr(0, eq)) == "PATH") {
      entry = entry.substr(0, eq + 1) + HostPathList(std::string_view(entry).substr(eq + 1));
    }
    // TMP and TEMP go back to the host form a host program reads.
    if (eq != std::string::npos &&
        (Upper(entry.substr(0, eq)) == "TMP" || Upper(entry.substr(0, eq)) == "TEMP")) {
      std::string host;
      const std::string value = entry.substr(eq + 1);
      if (value.size() >= 3 && value[1] == ':' && dos::HostPath(value, host) == kDosOk) {
        entry = entry.substr(0, eq + 1) + host;
      }
    }
    env.push_back(std::move(entry));
  }
  return env;
}

std::vector<std::string> HostEnvironment() {
  std::vector<std::string> env;
  bool comspec = false;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    env.emplace_back(*e);
    if (Upper(env.back().substr(0, 8)) == "COMSPEC=") comspec = true;
  }
  if (!comspec) env.push_back("COMSPEC=" + dos::GetEnv("COMSPEC"));
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

uint16_t SpawnError(int error) {
  switch (error) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kDosAccessDenied;
    case ENOEXEC:
    case ELOOP:
      return kBadFormat;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
      return kDosInsufficientMemory;
    default:
      return kDosGeneralFailure;
  }
}

// A descriptor that turns readable when the child has ended, or -1 (then the wait looks
// at the child every kChildPollMs).
int ChildEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

constexpr int kChildPollMs = 100;
constexpr uint64_t kHangUpToKillMs = 5000;
// The child is another process: even on a virtual clock it is given this much real time
// to end on SIGHUP before the clock moves on to SIGKILL.
constexpr uint64_t kVirtualGraceMs = 200;

bool GroupAlive(pid_t group) {
  return killpg(group, 0) == 0 || errno == EPERM;
}

// SIGHUP to the child's group, then SIGKILL to what is left of it 5 seconds later.
// Reaps the child; true when it was reaped (status set).
bool EndChildGroup(pid_t pid, int endFd, int& status) {
  killpg(pid, SIGHUP);
  killpg(pid, SIGCONT);  // a stopped member could not take the SIGHUP
  Clock& clock = TheClock();
  Clock& host = HostClock();
  const bool virtualTime = clock.NeverBlocks();
  const uint64_t deadline = clock.MonotonicMs() + kHangUpToKillMs;
  const uint64_t graceEnd = host.MonotonicMs() + kVirtualGraceMs;
  bool reaped = false;
  for (;;) {
    if (!reaped) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      reaped = done == pid || (done < 0 && errno == ECHILD);
    }
    if (reaped && !GroupAlive(pid)) break;
    const uint64_t now = clock.MonotonicMs();
    if (now >= deadline) {
      killpg(pid, SIGKILL);
      break;
    }
    int waitMs = static_cast<int>(std::min<uint64_t>(deadline - now, kChildPollMs));
    if (virtualTime) {
      if (host.MonotonicMs() >= graceEnd) {
        clock.Delay(static_cast<uint32_t>(deadline - now));
        continue;
      }
      waitMs = 10;
    }
    pollfd p{reaped ? -1 : endFd, POLLIN, 0};
    poll(&p, 1, waitMs);
  }
  while (!reaped) {
    const pid_t done = waitpid(pid, &status, 0);
    if (done == pid) {
      reaped = true;
    } else if (errno != EINTR) {
      break;
    }
  }
  return reaped;
}

bool AnyHookEndsChild() {
  for (child_wait::Hook* hook : child_wait::Hooks()) {
    if (hook->EndChild()) return true;
  }
  return false;
}

// Waits for the child while copying what it writes to the console pipe (from, or -1)
// onto the console and letting the hooks move their bytes. Once the child has ended only
// what is already in the pipe is taken (a grandchild that keeps it open does not hold
// the door); closes the pipe, then tells the hooks.
bool WaitForChild(int from, pid_t pid, int& status) {
  const int endFd = ChildEndFd(pid);
  for (child_wait::Hook* hook : std::vector<child_wait::Hook*>(child_wait::Hooks())) {
    hook->ChildStarted();
  }
  bool ended = false;
  bool failed = false;
  char buffer[4096];
  std::vector<pollfd> fds;
  while (!ended || from >= 0) {
    fds.clear();
    if (from >= 0) fds.push_back({from, POLLIN, 0});
    const std::size_t endAt = fds.size();
    if (!ended) {
      if (endFd >= 0) fds.push_back({endFd, POLLIN, 0});
      for (child_wait::Hook* hook : child_wait::Hooks()) hook->Prepare(fds);
    }
    int64_t limitUs = ended ? 0 : endFd >= 0 ? -1 : int64_t{kChildPollMs} * 1000;
    if (!ended) {
      for (child_wait::Hook* hook : child_wait::Hooks()) {
        const int64_t hookUs = hook->WaitLimitUs();
        if (hookUs >= 0 && (limitUs < 0 || hookUs < limitUs)) limitUs = hookUs;
      }
    }
    timespec limit{static_cast<time_t>(limitUs / 1000000),
                   static_cast<long>(limitUs % 1000000) * 1000};
    const int ready = ppoll(fds.data(), fds.size(), limitUs < 0 ? nullptr : &limit, nullptr);
    if (ready < 0 && errno != EINTR) failed = true;
    if (from >= 0 && ready > 0 && fds[0].revents != 0) {
      const ssize_t got = read(from, buffer, sizeof buffer);
      if (got > 0) {
        dos::WriteConsole(std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        close(from);  // every writer has closed it
        from = -1;
      }
    } else if (from >= 0 && ended) {
      close(from);  // nothing more is there now
      from = -1;
    }
    if (ended) continue;
    const std::vector<child_wait::Hook*> hooks = child_wait::Hooks();
    for (child_wait::Hook* hook : hooks) hook->AfterWait(fds);
    // A relay wakes for every piece a transfer writes: with a descriptor that tells the
    // end, the child is asked after only when it does.
    const bool mayHaveEnded = endFd < 0 || failed || (ready > 0 && fds[endAt].revents != 0);
    const pid_t done = mayHaveEnded ? waitpid(pid, &status, WNOHANG) : 0;
    if (done == pid) {
      ended = true;
    } else if ((done < 0 && errno != EINTR) || failed) {
      break;
    } else if (AnyHookEndsChild()) {
      ended = EndChildGroup(pid, endFd, status);
      if (!ended) break;
    }
  }
  if (from >= 0) close(from);
  if (endFd >= 0) close(endFd);
  while (!ended) {
    if (waitpid(pid, &status, 0) == pid) {
      ended = true;
    } else if (errno != EINTR) {
      break;
    }
  }
  const std::vector<child_wait::Hook*> hooks = child_wait::Hooks();
  for (child_wait::Hook* hook : hooks) hook->ChildEnded();
  return ended;
}

}  // namespace
}  // namespace platform::exec

namespace platform::exec {
namespace {

// The first of the child's standard handles that is the program's controlling terminal
// with the program's group in the foreground, or -1.
int ControllingTerminalHandle(const int (&copies)[3]) {
  for (int handle = 0; handle < 3; ++handle) {
    const int fd = copies[handle];
    if (fd < 0 || isatty(fd) != 1) continue;
    if (tcgetsid(fd) == getsid(0) && tcgetpgrp(fd) == getpgrp()) return handle;
  }
  return -1;
}

// The program's group in the terminal's foreground again; from the background this
// raises SIGTTOU unless it is blocked.
void TakeTerminalBack(int fd) {
  if (fd < 0 || isatty(fd) != 1 || tcgetsid(fd) != getsid(0)) return;
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(fd, getpgrp());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Runs host with DOS handles 0-2 as its standard descriptors; the DOS error or 0, and
// the 4Dh word in result.
uint16_t Run(const std::string& host, std::vector<std::string>& args, std::vector<std::string>& env,
             uint16_t& result) {
  idle::BeforeWait();  // what the door wrote reaches the caller before the child runs
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // Copies above 2 first, so that handles whose descriptors trade places cannot clobber
  // each other on the way to 0-2.
  int copies[3] = {-1, -1, -1};
  // What a child writes to the console (CON) is drawn on the local screen as the door's
  // own output is: through a pipe that is relayed while the child runs. The console's
  // keyboard is the sysop's, not the child's: its input is NUL.
  int consolePipe[2] = {-1, -1};
  for (int handle = 1; handle < 3; ++handle) {
    if (dos::IsConsoleHandle(static_cast<DosHandle>(handle)) && consolePipe[0] < 0 &&
        pipe2(consolePipe, O_CLOEXEC) != 0) {
      consolePipe[0] = consolePipe[1] = -1;
    }
  }
  for (int handle = 0; handle < 3; ++handle) {
    int fd = dos::HostFdOf(static_cast<DosHandle>(handle));
    if (dos::IsConsoleHandle(static_cast<DosHandle>(handle)))
      fd = handle == 0 ? -1 : consolePipe[1];
    if (fd >= 0) copies[handle] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  child_start::ChildSpec spec;
  spec.path = host.c_str();
  spec.argv = argv.data();
  spec.envp = envp.data();
  for (int handle = 0; handle < 3; ++handle) spec.handles[handle] = copies[handle];
  spec.ownGroup = true;
  const int terminal = ControllingTerminalHandle(copies);
  spec.terminalHandle = terminal;
  dos::FlushAll();
  pid_t pid = 0;
  // Started from the thread that waits for it below: the child ends with this thread.
  const int error = child_start::Start(spec, pid);
  for (int fd : copies) {
    if (fd >= 0) close(fd);
  }
  if (consolePipe[1] >= 0) close(consolePipe[1]);
  if (error != 0) {
    if (consolePipe[0] >= 0) close(consolePipe[0]);
    return SpawnError(error);
  }
  child_wait::SetRunningGroup(pid);
  int status = 0;
  const bool waited = WaitForChild(consolePipe[0], pid, status);
  child_wait::SetRunningGroup(0);
  if (terminal >= 0) TakeTerminalBack(dos::HostFdOf(static_cast<DosHandle>(terminal)));
  if (!waited) return kDosGeneralFailure;
  if (WIFSIGNALED(status)) {
    result = static_cast<uint16_t>(kCriticalEnd | (WTERMSIG(status) & 0xFF));
  } else {
    result = static_cast<uint16_t>(kNormalEnd | (WEXITSTATUS(status) & 0xFF));
  }
  return kDosOk;
}

}  // namespace

uint16_t Exec(std::string_view program, uint16_t paramSegment, uint16_t paramOffset) {
  memory::detail::EnsureMemoryStarted();
  if (const uint16_t error = memory::detail::CheckChain(); error != kDosOk) return error;
  program = program.substr(0, program.find('\0'));
  if (program.empty()) return kDosFileNotFound;
  std::string host;
  if (const uint16_t error = dos::HostPath(program, host); error != kDosOk) return error;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return errno == ENOTDIR ? kDosPathNotFound : kDosFileNotFound;
  if (!S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) return kDosAccessDenied;

  const uint32_t block = memory::Linear(paramSegment, paramOffset);
  const uint16_t envSegment = WordAt(block);
  const std::string tail = Tail(WordAt(block + 4), WordAt(block + 2));
  // A program that carries the interpreter runs as it when started under its name.
  const size_t nameStart = program.find_last_of("\\/:");
  const bool carried =
      dos::IsCarriedInterpreter(host) &&
      Upper(program.substr(nameStart == std::string_view::npos ? 0 : nameStart + 1)) ==
          kInterpreterName;
  std::vector<std::string> args =
      carried || IsInterpreter(host) ? InterpreterWords(tail) : Words(tail);
  args.insert(args.begin(), carried ? std::string(kInterpreterName) : host);
  std::vector<std::string> env = envSegment == 0 ? HostEnvironment() : BlockEnvironment(envSegment);
  uint16_t result = 0;
  if (const uint16_t error = Run(host, args, env, result); error != kDosOk) return error;
  childReturnCode = result;
  return kDosOk;
}

uint16_t ChildReturnCode() {
  return childReturnCode;
}

}  // namespace platform::exec
