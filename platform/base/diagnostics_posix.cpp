#include "platform/base/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/caller_streams.h"
#include "platform/base/process.h"

namespace platform {
namespace {

// What was told or noted while no sink was set waits for the next sink, which takes it
// once: a sink set later (the debug log, or a test's) never sees a line a second time.
struct DiagnosticState {
  std::vector<std::string> told;
  std::vector<std::string> noted;
  DiagnosticSink sink = nullptr;
};

bool gCallerOnStandardStreams = false;
StandardErrorKeeper gKeeper = nullptr;
ConsoleEcho gEcho = nullptr;

DiagnosticState& State() {
  static DiagnosticState state;
  return state;
}

// Compares device and inode, so descriptors with different numbers match when they lead to one
// file; a closed descriptor makes fstat fail and matches nothing.
bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void WriteError(std::string_view text) {
  // write may take only part of the text; the loop sends the rest and gives up on any error but
  // EINTR.
  while (!text.empty()) {
    const ssize_t n = write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ToSink(std::string_view message, std::vector<std::string> DiagnosticState::*waiting) {
  DiagnosticState& s = State();
  if (s.sink != nullptr) {
    s.sink(message);
  } else {
    (s.*waiting).emplace_back(message);
  }
}

std::string ProgramLabel() {
  std::string self = ProgramArgv0().empty() ? ProgramHostFile() : ProgramArgv0();
  const size_t slash = self.rfind('/');
  if (slash != std::string::npos) self.erase(0, slash + 1);
  return self.empty() ? std::string("ansdoor") : self;
}

}  // namespace

bool StandardErrorIsCallerLine() {
  // The caller is on standard input and output as the line bindings decide it: a port
  // set to stdio, or none set and no terminal on standard input.
  bool anySet = false;
  bool onStdio = gCallerOnStandardStreams;
  for (int port = 1; port <= 8; ++port) {
    const char* value = std::getenv(("VDOS_COM" + std::to_string(port)).c_str());
    if (value == nullptr) continue;
    anySet = true;
    const std::string_view v(value);
    if (v == "stdio" || v.starts_with("stdio,")) onStdio = true;
    if (!v.starts_with("fd:")) continue;
    char* end = nullptr;
    const long fd = std::strtol(value + 3, &end, 10);
    if (end != value + 3 && fd >= 0 && fd <= 65535 && SameFile(2, static_cast<int>(fd)))
      return true;
  }
  if (!anySet && isatty(0) != 1) onStdio = true;
  if (caller_streams::CallerOnStandardStreams()) onStdio = true;
  // Until the drop file is read, a DOOR32.SYS may still put the caller there.
  if (DropFileMayPutCallerOnStandardStreams()) onStdio = true;
  return onStdio && (SameFile(2, 0) || SameFile(2, 1));
}

bool DropFileMayPutCallerOnStandardStreams() {
  if (!caller_streams::AwaitingDropFile()) return false;
  const char* value = std::getenv("VDOS_COM1");
  if (value == nullptr) return true;
  const std::string_view v(value);
  return v == "dropfile" || v.starts_with("dropfile,");
}

void CallerIsOnStandardStreams() {
  gCallerOnStandardStreams = true;
}

void Tell(std::string_view message) {
  ToSink(message, &DiagnosticState::told);
  if (StandardErrorIsCallerLine()) return;
  const std::string line = ProgramLabel() + ": " + std::string(message) + "\n";
  if (gKeeper == nullptr || !gKeeper(line)) WriteError(line);
}

void SetStandardErrorKeeper(StandardErrorKeeper keeper) {
  gKeeper = keeper;
}

void Report(std::string_view message) {
  ToSink(message, &DiagnosticState::told);
  const bool onScreen = gEcho != nullptr && gEcho(message);
  if (onScreen || StandardErrorIsCallerLine()) return;
  const std::string line = ProgramLabel() + ": " + std::string(message) + "\n";
  if (gKeeper == nullptr || !gKeeper(line)) WriteError(line);
}

void SetConsoleEcho(ConsoleEcho echo) {
  gEcho = echo;
}

void WriteErrorLine(std::string_view line) {
  if (StandardErrorIsCallerLine()) return;
  const std::string whole = std::string(line) + "\n";
  if (gKeeper == nullptr || !gKeeper(whole)) WriteError(whole);
}

std::string HostReason(const std::string& hostPath, HostUse use) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return std::strerror(errno);
  if (use == HostUse::kEnterDirectory) {
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    if (access(hostPath.c_str(), X_OK) != 0) return std::strerror(errno);
    return {};
  }
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // Asked as the program will use it: the open itself says what the host allows.
  const int flags =
      (use == HostUse::kReadWriteFile ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = open(hostPath.c_str(), flags);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return {};
}

bool HostIsFile(const std::string& hostPath) {
  struct stat st {};
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostIsLink(const std::string& hostPath) {
  struct stat st {};
  return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void Note(std::string_view message) {
  ToSink(message, &DiagnosticState::noted);
}

void SetDiagnosticSink(DiagnosticSink sink) {
  DiagnosticState& s = State();
  s.sink = sink;
  if (sink == nullptr) return;
  // Told lines first, then noted ones, each in the order they came.
  std::vector<std::string> waiting = std::move(s.told);
  waiting.insert(waiting.end(), s.noted.begin(), s.noted.end());
  s.told.clear();
  s.noted.clear();
  for (const std::string& message : waiting) sink(message);
}

}  // namespace platform
