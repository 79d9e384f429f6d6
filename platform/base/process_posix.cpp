// The running program: argv, its own file name in DOS form (as DOS's ParamStr(0) gives
// it), the host directory of its binary, and the one way out of the process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/dos/internal.h"
#include "platform/line/fossil_driver.h"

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

std::string SelfExe() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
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
    if (dir.empty()) dir = ".";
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
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) != nullptr) p.startDir = buf.c_str();
  fossil::InstallDriver();  // INT 14h and COMn answer from the first call on
}

const std::vector<std::string>& Arguments() {
  return Process().arguments;
}

std::string ProgramFileName() {
  std::string dosPath;
  std::string started = StartedAs();
  if (!started.empty() && dos::DosPathOf(started, dosPath) == kDosOk) return dosPath;
  std::string self = SelfExe();
  if (!self.empty() && dos::DosPathOf(self, dosPath) == kDosOk) return dosPath;
  // A program directory that 8.3 names cannot reach gets a drive of its own, so the
  // program's logs beside it still have a DOS name.
  for (const std::string& host : {started, self}) {
    const std::size_t slash = host.rfind('/');
    if (slash == std::string::npos || !dos::detail::ReachDirectory(host.substr(0, slash))) continue;
    if (dos::DosPathOf(host, dosPath) == kDosOk) return dosPath;
  }
  // Not reachable with DOS names: the best DOS-looking spelling of the host path.
  std::string host = !started.empty() ? started : self;
  std::string out = "C:";
  for (char c : host)
    out += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

std::string ProgramHostDirectory() {
  std::string self = SelfExe();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : self.substr(0, slash);
}

void EndProcess(int code) {
  dos::FlushAll();
  if (gEnd != nullptr) gEnd(code);
  // The sysop's terminal gets its modes back and the last line of a mirrored console
  // its line end.
  console::Shutdown();
  // _Exit, not exit: the buffers are out and no destructor of a static may run while
  // another part of the program is still using it.
  std::_Exit(code);
}

void SetProcessEnd(ProcessEndFn fn) {
  gEnd = fn;
}

}  // namespace platform
