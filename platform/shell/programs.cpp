// Programs the interpreter starts: a name found by DOS rules (.COM, .EXE, .BAT in the
// current directory, then along PATH), else a host executable of that name there. A
// host program runs as a child with DOS handles 0-2 as its standard streams and no
// other descriptor, default signal actions and an empty signal mask, in the host
// environment with the session's SET changes (PATH in host form) and COMSPEC. A child
// ended by a signal gives 128 + the signal's number. It ends when the interpreter does,
// however that ends (child_start.h).
//
// The child stays in the interpreter's process group. Under the door that group is the
// one the door started the interpreter in, and a hang-up sends it SIGHUP and 5 seconds
// later SIGKILL as a whole: the child has them from the door. Run alone (from cron), a
// SIGHUP or SIGTERM sent to the interpreter is passed on to the child. Either way the
// interpreter ends by the signal once the child has ended: were it to end at once, the
// child would be killed with it (child_start.h) before it could end by itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/child_start.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/shell/shell.h"
#include "platform/shell/wildcards.h"

extern char** environ;

namespace shell {
namespace {

namespace dos = platform::dos;

constexpr std::array<std::string_view, 3> kExtensions = {".COM", ".EXE", ".BAT"};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsBatch(const std::string& path) {
  return Upper(path).ends_with(".BAT");
}

// The host file of a DOS path that names a regular file, else empty.
std::string HostFile(const std::string& path) {
  std::string host;
  if (dos::HostPath(path, host) != platform::kDosOk) return {};
  struct stat st {};
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return host;
}

bool HostExecutable(const std::string& host) {
  return !host.empty() && access(host.c_str(), X_OK) == 0;
}

std::vector<std::string> SearchDirs(const Session& session, bool bare) {
  std::vector<std::string> dirs{""};
  if (!bare) return dirs;
  const std::string path = GetVar(session, "PATH");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(';', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) dirs.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return dirs;
}

struct Found {
  std::string dosPath;
  std::string host;
  bool batch = false;
};

bool Resolve(const Session& session, const std::string& name, Found& found) {
  const bool bare = name.find_first_of("\\/:") == std::string::npos;
  const std::string leaf = name.substr(name.find_last_of("\\/:") + 1);
  const bool hasExtension = leaf.find('.') != std::string::npos;
  const std::vector<std::string> dirs = SearchDirs(session, bare);
  for (const std::string& dir : dirs) {
    std::vector<std::string> candidates;
    if (hasExtension) {
      candidates.push_back(Join(dir, name));
    } else {
      for (std::string_view ext : kExtensions)
        candidates.push_back(Join(dir, name + std::string(ext)));
    }
    for (const std::string& candidate : candidates) {
      std::string host = HostFile(candidate);
      if (host.empty()) continue;
      if (IsBatch(candidate)) {
        found = {candidate, host, true};
        return true;
      }
      // A DOS program file that is no host program cannot run here; the search goes on.
      if (HostExecutable(host)) {
        found = {candidate, host, false};
        return true;
      }
    }
  }
  if (hasExtension) return false;
  for (const std::string& dir : dirs) {
    const std::string candidate = Join(dir, name);
    std::string host = HostFile(candidate);
    if (HostExecutable(host)) {
      found = {candidate, host, false};
      return true;
    }
  }
  return false;
}

std::string NameOf(std::string_view entry) {
  return Upper(entry.substr(0, entry.find('=')));
}

// The host form of the session's PATH: "C:\usr\bin;C:\bin" -> "/usr/bin:/bin".
std::string HostPathList(const Session& session) {
  std::string out;
  for (const std::string& dir : SearchDirs(session, true)) {
    std::string host;
    if (dir.empty() || dos::HostPath(dir, host) != platform::kDosOk) continue;
    if (!out.empty()) out += ':';
    out += host;
  }
  return out;
}

std::vector<std::string> ChildEnvironment(const Session& session) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<std::string> names = session.changed;
  names.push_back("COMSPEC");
  for (const std::string& name : names) {
    std::erase_if(env, [&](const std::string& entry) { return NameOf(entry) == name; });
    std::string value = name == "PATH" ? HostPathList(session) : GetVar(session, name);
    if (!value.empty() || (name == "PATH" && !GetVar(session, name).empty())) {
      env.push_back(name + "=" + value);
    }
  }
  return env;
}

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

int Spawn(const Session& session, const Found& found, std::string_view tail) {
  std::vector<std::string> words = HostWords(tail);
  if (StartProgram != nullptr) return StartProgram(found.host, words);
  std::vector<char*> argv;
  // The door's own file standing in for Z:\COMMAND.COM runs as it under that name.
  std::string first = found.host;
  std::string upper = found.dosPath.substr(found.dosPath.find_last_of("\\/:") + 1);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "COMMAND.COM" && dos::IsCarriedInterpreter(found.host)) first = "COMMAND.COM";
  argv.push_back(first.data());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(session);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Copies above 2 first, so that handles whose descriptors trade places cannot clobber
  // each other on the way to 0-2.
  platform::child_start::ChildSpec spec;
  for (int handle = 0; handle <= 2; ++handle) {
    const int fd = dos::HostFdOf(static_cast<platform::DosHandle>(handle));
    if (fd >= 0) spec.handles[handle] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  spec.path = found.host.c_str();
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
    platform::Tell(found.host + " cannot be started: " + std::strerror(error));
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

}  // namespace

ProgramStarter StartProgram = nullptr;

bool RunExternal(Session& session, const std::string& name, std::string_view tail, int& result) {
  Found found;
  if (!Resolve(session, name, found)) return false;
  if (found.batch) {
    std::vector<std::string> args{name};
    for (std::string& w : Words(tail)) args.push_back(std::move(w));
    if (session.inBatch) {
      // The running batch file hands over to this one when the line ends.
      session.chainPath = found.dosPath;
      session.chainArgs = std::move(args);
      session.batchChained = true;
      result = session.result;
      return true;
    }
    result = RunBatch(session, found.dosPath, args);
    return true;
  }
  result = Spawn(session, found, tail);
  return true;
}

}  // namespace shell
