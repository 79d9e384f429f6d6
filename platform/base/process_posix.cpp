// The running program: argv, the host paths of its binary, and the one way out of the
// process.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/process.h"

#include "platform/base/diagnostics.h"

namespace platform {
namespace {

struct ProcessState {
  std::string argv0;
  std::string startDir;  // host cwd at InitProcess, for a relative argv[0]
  std::vector<std::string> arguments;
};

ProcessState& Process() {
  static ProcessState state;
  return state;
}

ProcessEndFn gEnd = nullptr;

std::array<std::vector<EndStep>, 2>& EndSteps() {
  static std::array<std::vector<EndStep>, 2> steps;
  return steps;
}

// The directory the program is installed in, as CMake's install step puts it.
#ifdef ANS_INSTALL_BIN_DIR
constexpr const char* kInstallBinDir = ANS_INSTALL_BIN_DIR;
#else
constexpr const char* kInstallBinDir = "";
#endif

std::string CanonicalOr(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Read once: the program file of a running process stays the same (a fork shares it,
// an exec starts afresh), and the kernel spells it out anew on each read.
std::string SelfExe() {
  static const std::string self = [] {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
  }();
  return self;
}

// Whether a and b are one directory, as their canonical paths being equal says; two
// that are not the same inode cannot be, which one stat each shows without a readlink
// of every name on both paths.
bool SameCanonical(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
      (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)) {
    return false;
  }
  return CanonicalOr(a) == CanonicalOr(b);
}

bool Executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The host path the program was started by: argv[0] as typed, or found on PATH.
std::string StartedAs() {
  const ProcessState& p = Process();
  if (p.argv0.empty()) return {};
  if (p.argv0.find('/') != std::string::npos) {
    return p.argv0[0] == '/' ? p.argv0 : p.startDir + "/" + p.argv0;
  }
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "";
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string dir = list.substr(i, j - i);
    if (dir.empty()) dir.assign(1, '.');  // "." as a literal trips GCC 12's -Wrestrict
    std::string candidate = dir + "/" + p.argv0;
    if (Executable(candidate)) {
      return candidate[0] == '/' ? candidate : p.startDir + "/" + candidate;
    }
    i = j + 1;
  }
  return {};
}

}  // namespace

void InitProcess(int argc, char** argv) {
  ProcessState& p = Process();
  p = ProcessState{};
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) p.argv0 = argv[0];
  for (int i = 1; i < argc; ++i) p.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) != nullptr) p.startDir = buf;
}

const std::string& ProgramArgv0() {
  return Process().argv0;
}

const std::vector<std::string>& Arguments() {
  return Process().arguments;
}

std::vector<std::string> ProgramHostPaths() {
  std::vector<std::string> paths;
  for (std::string path : {StartedAs(), SelfExe()})
    if (!path.empty()) paths.push_back(std::move(path));
  return paths;
}

std::string ProgramHostDirectory() {
  std::string self = SelfExe();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : self.substr(0, slash);
}

std::string ProgramHostFile() {
  return SelfExe();
}

std::string ChooseLogDirectory(const std::string& programDir, const std::string& installBinDir,
                               const char* logDirSetting, const std::string& workingDir,
                               std::string& reason) {
  reason.clear();
  if (logDirSetting != nullptr && *logDirSetting != '\0') {
    struct stat st {};
    if (stat(logDirSetting, &st) != 0) {
      reason = std::string("VDOS_LOGDIR ") + logDirSetting + ": " + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      reason = std::string("VDOS_LOGDIR ") + logDirSetting + ": " + std::strerror(ENOTDIR);
    } else {
      return CanonicalOr(logDirSetting);
    }
  }
  if (installBinDir.empty() || !SameCanonical(programDir, installBinDir)) return {};
  return workingDir;
}

std::string LogHostDirectory() {
  static const std::string chosen = [] {
    std::string reason;
    const std::string& started = Process().startDir;
    const std::string working = started.empty() ? std::string(".") : started;
    std::string dir = ChooseLogDirectory(ProgramHostDirectory(), kInstallBinDir,
                                         std::getenv("VDOS_LOGDIR"), working, reason);
    if (!reason.empty()) {
      Tell(reason + ": the logs are written " +
           (dir.empty() ? "beside the program in " + ProgramHostDirectory() : "in " + dir));
    }
    return dir;
  }();
  return chosen;
}

void AddEndStep(EndStage stage, EndStep step) {
  auto& steps = EndSteps()[static_cast<int>(stage)];
  for (EndStep known : steps)
    if (known == step) return;
  steps.push_back(step);
}

void EndProcess(int code) {
  for (EndStep step : EndSteps()[static_cast<int>(EndStage::kFlush)]) step();
  if (gEnd != nullptr) gEnd(code);
  for (EndStep step : EndSteps()[static_cast<int>(EndStage::kRestore)]) step();
  // _Exit, not exit: the buffers are out and no destructor of a static may run while
  // another part of the program is still using it.
  std::_Exit(code);
}

void SetProcessEnd(ProcessEndFn fn) {
  gEnd = fn;
}

}  // namespace platform
