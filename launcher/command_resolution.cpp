// Command resolution: environment lookups, the command interpreter and
// the search of a program through the current directory, PATH and the extensions.
#include "launcher/command_resolution.h"

#include <array>

#include "launcher/launcher_state.h"
#include "platform/dos/dos.h"

namespace launcher {

namespace {

constexpr std::size_t kMaxText = 255;
constexpr std::size_t kMaxComspecArgs = 128;
constexpr std::size_t kMaxEnvName = 31;
constexpr std::size_t kMaxExtensionTrial = 81;
// Where COMSPEC's program name ends and its switches begin.
constexpr std::string_view kComspecDelimiters = ";,=+/\"[]|<> \t";

struct ExtensionTrial {
  std::string_view extension;
  int16_t kind;
};
// The order is the precedence: with A.COM and A.EXE in one directory, A.COM wins.
constexpr std::array<ExtensionTrial, 3> kExtensionTrials = {{
    {".COM", kProgramFile},
    {".EXE", kProgramFile},
    {".BAT", kBatchFile},
}};

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string_view DropLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string GetEnvVar(std::string_view name) {
  const std::vector<std::string>& overrides = Lookup().OverrideEnvironment;
  if (!overrides.empty()) {
    for (const std::string& entry : overrides) {
      if (entry.size() > name.size() && entry[name.size()] == '=' &&
          SameIgnoringCase(std::string_view(entry).substr(0, name.size()), name)) {
        return entry.substr(name.size() + 1, kMaxText);
      }
    }
    return {};
  }
  std::string key;
  for (char c : name.substr(0, kMaxEnvName)) key += AsciiUpper(c);
  key += '=';
  for (const std::string& entry : platform::dos::Environment()) {
    if (entry.compare(0, key.size(), key) == 0) return entry.substr(key.size(), kMaxText);
  }
  return {};
}

// Positions count from 1, so that 0 can mean that no character of the set occurs.
uint16_t FirstOf(std::string_view text, std::string_view set) {
  const std::size_t at = text.find_first_of(set);
  return at == std::string_view::npos ? 0 : static_cast<uint16_t>(at + 1);
}

void ResolveComspec() {
  LookupState& lookup = Lookup();
  if (!lookup.ComspecPath.empty()) return;
  std::string path = GetEnvVar("COMSPEC");
  lookup.ComspecArgs.clear();
  int16_t result = kProgramNotFound;
  if (!path.empty()) {
    path = std::string(DropLeadingBlanks(path));
    if (const uint16_t p = FirstOf(path, kComspecDelimiters); p != 0) {
      std::string_view args =
          DropLeadingBlanks(std::string_view(path).substr(p - 1, kMaxComspecArgs));
      lookup.ComspecArgs = std::string(args);
      if (!lookup.ComspecArgs.empty()) lookup.ComspecArgs += ' ';
      path.resize(p - 1);
    }
    result = ResolveProgram(path);
    lookup.ComspecPath = path;
  }
  if (result == kProgramNotFound) {
    path = "COMMAND.COM";
    lookup.ComspecArgs.clear();
    result = ResolveProgram(path);
    lookup.ComspecPath = result == kProgramNotFound ? std::string() : path;
  }
  // A negative result left the path empty: the next run tries again.
}

int16_t ResolveProgram(std::string& name) {
  if (name.empty()) return Lookup().ComspecPath.empty() ? kNoInterpreter : kInterpreterOnly;
  PathParts parts;
  std::string full;
  const int16_t flags = CheckPath(name, 1, parts, full);
  name = full;
  if (flags < 0) return flags;
  if ((flags & pathbit::kName) == 0 || (flags & pathbit::kWildcards) != 0)
    return patherror::kInvalidName;

  // The name and extension of this first analysis are what every PATH entry is tried with.
  const std::string fileName = parts.Name;
  std::string extension;
  for (char c : parts.Extension) extension += AsciiUpper(c);
  int16_t extensionKind = 0;
  if ((flags & pathbit::kExtension) != 0)
    extensionKind = extension == ".BAT" ? kBatchFile : kProgramFile;

  int16_t found = 0;
  if (extensionKind != 0) {
    found = (flags & pathbit::kExists) != 0 ? extensionKind : 0;
  } else {
    found = TryExtensions(name);
  }
  if ((flags & (pathbit::kDrive | pathbit::kDirectory)) != 0 || found != 0) return found;

  const std::string pathList = GetEnvVar("PATH");
  std::size_t at = 0;
  while (found == 0 && at < pathList.size()) {
    std::size_t end = pathList.find(';', at);
    if (end == std::string::npos) end = pathList.size();
    std::string candidate = pathList.substr(at, end - at);
    at = end + 1;
    if (candidate.empty()) continue;
    // An entry that leaves no room for the name cannot name a program.
    if (candidate.size() >= kMaxText) continue;
    if (candidate.back() != '/' && candidate.back() != '\\') candidate += '\\';
    candidate += fileName;
    candidate += parts.Extension;
    candidate.resize(std::min(candidate.size(), kMaxText));
    PathParts entryParts;
    std::string entryFull;
    const int16_t entryFlags = CheckPath(candidate, 1, entryParts, entryFull);
    if (entryFlags < 0) {
      name = candidate;
      continue;
    }
    name = entryFull;
    if (extensionKind != 0) {
      found = (entryFlags & pathbit::kExists) != 0 ? extensionKind : 0;
    } else {
      found = TryExtensions(name);
    }
  }
  return found;
}

// Changes name on a hit only, so that after a miss the caller still has the text without an added
// extension.
int16_t TryExtensions(std::string& name) {
  for (const ExtensionTrial& trial : kExtensionTrials) {
    std::string candidate = name + std::string(trial.extension);
    candidate.resize(std::min(candidate.size(), kMaxExtensionTrial));
    if (FileExists(candidate)) {
      name = candidate;
      return trial.kind;
    }
  }
  return 0;
}

// A failed query counts as not existing, and so does a directory.
bool FileExists(std::string_view path) {
  uint8_t attributes = 0;
  return platform::dos::GetAttributes(path, attributes) == platform::kDosOk &&
         (attributes & platform::attr::kDirectory) == 0;
}

}  // namespace launcher
