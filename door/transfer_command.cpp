// The transfer command: a template from answer.cfg with the connection's speed and port
// put in, run through the command interpreter with the door swapped out.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "door/download.h"
#include "door/texts.h"
#include "kit/session.h"
#include "launcher/command_resolution.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_reason.h"

namespace door::packets {

namespace {

constexpr uint16_t kShellStoreFlags = 0x0207;  // EMS, XMS, swap file; no pre-sizing remotely
constexpr uint16_t kSwapAlways = 0xFFFF;
constexpr std::size_t kValueLength = 10;

// The drop file's text goes into a command line: only its leading digits are taken, so
// no speed text can add a redirection, a pipe, a quote or a switch to the command.
std::string SpeedText() {
  const std::string& baud = kit::Session().BaudText.str();
  const std::size_t space = baud.find(' ');
  if (space == std::string::npos) return {};
  std::size_t digits = 0;
  while (digits < std::min(space, kValueLength) && baud[digits] >= '0' && baud[digits] <= '9') {
    ++digits;
  }
  return baud.substr(0, digits);
}

// Always a number: the port counted from 1.
std::string PortText() {
  return ByteText(static_cast<uint8_t>(kit::Session().ComPort + 1)).substr(0, kValueLength);
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

constexpr char kConfigFile[] = "answer.cfg";

// What the command interpreter runs itself, never looked for as a program.
constexpr std::array<std::string_view, 20> kInternalCommands = {
    "CD",    "CHDIR", "COPY", "DEL", "ECHO", "ERASE",  "EXIT",  "GOTO", "IF",   "MD",
    "MKDIR", "MOVE",  "RD",   "REM", "REN",  "RENAME", "RMDIR", "SET",  "TYPE", "CALL"};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsFile(const std::string& path) {
  uint8_t attributes = 0;
  return platform::dos::GetAttributes(path, attributes) == platform::kDosOk &&
         (attributes & platform::attr::kDirectory) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/' || dir.back() == ':')
    return dir + name;
  return dir + "\\" + name;
}

// As the command interpreter looks for a program: the name as given (with .COM, .EXE,
// .BAT, or bare for a host program, when it has no extension), in the current directory
// and, for a bare name, in every PATH directory.
bool ProgramFound(const std::string& name) {
  const bool bare = name.find_first_of("\\/:") == std::string::npos;
  const std::string leaf = name.substr(name.find_last_of("\\/:") + 1);
  if (leaf.empty()) return false;
  std::vector<std::string> dirs{""};
  if (bare) {
    const std::string path = launcher::GetEnvVar("PATH");
    std::size_t at = 0;
    while (at < path.size()) {
      std::size_t end = path.find(';', at);
      if (end == std::string::npos) end = path.size();
      if (end > at) dirs.push_back(path.substr(at, end - at));
      at = end + 1;
    }
  }
  const bool hasExtension = leaf.find('.') != std::string::npos;
  for (const std::string& dir : dirs) {
    if (IsFile(Join(dir, name))) return true;
    if (hasExtension) continue;
    for (const char* extension : {".COM", ".EXE", ".BAT"}) {
      if (IsFile(Join(dir, name + extension))) return true;
    }
  }
  return false;
}

// The program word of a command line; empty when the line starts otherwise (a
// redirection, a quote), which is not looked into.
std::string ProgramWord(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t@");
  if (start == std::string_view::npos) return {};
  if (line[start] == '<' || line[start] == '>' || line[start] == '"') return {};
  const std::size_t end = line.find_first_of(" \t<>|", start);
  return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

// PATH as the sysop set it: host directories.
std::string HostPathList() {
  const std::string path = launcher::GetEnvVar("PATH");
  std::string hosts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find(';', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      if (!hosts.empty()) hosts += ':';
      hosts += HostFileName(path.substr(at, end - at));
    }
    at = end + 1;
  }
  return hosts;
}

}  // namespace

void TellEmptyConfigLine(int line, std::string_view what) {
  platform::DosHandle handle = 0;
  platform::dos::TakeHostReason();
  const uint16_t result = platform::dos::Open(kConfigFile, platform::openmode::kRead, handle);
  if (result != platform::kDosOk) {
    platform::Tell("cannot read the door's configuration " + FailureText(kConfigFile, result) +
                   ": no transfer commands (lines 3-5) and no copy directory (line 6)");
    return;
  }
  platform::dos::Close(handle);
  platform::Tell(HostFileName(kConfigFile) + " line " + std::to_string(line) + " (" +
                 std::string(what) + ") is empty: nothing is " + (line == 6 ? "copied" : "sent"));
}

void TellUnworkableCommand(int line, std::string_view what, std::string_view commandLine) {
  if (IsBlank(commandLine)) {
    TellEmptyConfigLine(line, what);
    return;
  }
  const std::string program = ProgramWord(commandLine);
  if (program.empty()) return;
  const std::string upper = Upper(program);
  for (std::string_view internal : kInternalCommands) {
    if (upper == internal) return;
  }
  if (ProgramFound(program)) return;
  const bool bare = program.find_first_of("\\/:") == std::string::npos;
  std::string where =
      bare ? "in the door directory or on PATH (" + HostPathList() + ")" : "at " + program;
  std::string host;
  if (!bare && platform::dos::HostPath(program, host) == platform::kDosOk && host != program) {
    where += " (" + host + ")";
  }
  platform::Tell(HostFileName(kConfigFile) + " line " + std::to_string(line) + " (" +
                 std::string(what) + "): the program " + program + " is not found " + where);
}

std::string ExpandCommand(std::string_view commandTemplate) {
  std::string work(commandTemplate);
  std::size_t from = 0;
  while (true) {
    const std::size_t p = work.find('*', from);
    if (p == std::string::npos) break;
    const bool hasLetter = p + 1 < work.size();
    const char letter = hasLetter ? work[p + 1] : '\0';
    std::string value;
    if (letter == 'B' || letter == 'b') value = SpeedText();
    if (letter == 'P' || letter == 'p') value = PortText();
    // Any character after the "*" is its letter, a NUL too.
    const std::size_t taken = hasLetter ? 2 : 1;
    work.replace(p, taken, value);
    from = p + value.size();
  }
  return work;
}

void RunShellCommand(std::string_view commandLine) {
  DownloadState& state = Download();
  // An empty template (answer.cfg missing or short) sends nothing, and the interpreter
  // would report success for an empty line: the packets must stay.
  if (IsBlank(commandLine)) {
    state.TransferOk = false;
    return;
  }
  const std::string interpreter = launcher::GetEnvVar("COMSPEC");
  const uint16_t result = RunTransferShell(interpreter, "/c " + std::string(commandLine),
                                           kShellStoreFlags, kSwapAlways, true);
  state.TransferOk = result == 0;
}

}  // namespace door::packets
