// Programs the interpreter starts: a name found by DOS rules (.COM, .EXE, .BAT in the
// current directory, then along PATH), else a host executable of that name there. A
// host program runs as a child (host_program_posix.cpp) in the host environment with the
// session's SET changes (PATH in host form) and COMSPEC.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/shell/host_program.h"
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

int Spawn(const Session& session, const Found& found, std::string_view tail) {
  std::vector<std::string> words = HostWords(tail);
  // The door's own file standing in for Z:\COMMAND.COM runs as it under that name.
  std::string first = found.host;
  std::string upper = found.dosPath.substr(found.dosPath.find_last_of("\\/:") + 1);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "COMMAND.COM" && dos::IsCarriedInterpreter(found.host)) first = "COMMAND.COM";
  std::vector<std::string> arguments{first};
  for (std::string& w : words) arguments.push_back(std::move(w));
  return detail::RunHostProgram(found.host, std::move(arguments), ChildEnvironment(session));
}

}  // namespace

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
