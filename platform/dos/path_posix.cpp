// The drive map, the current drive and per-drive current directories, and the walk
// from a DOS path to a host path: each component is found case-insensitively, in the
// directory's cached case-folded listing when there is a valid one, else by its own
// spelling (one lstat), else in a listing built for it.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

extern char** environ;

namespace platform::dos {
namespace detail {
namespace {

struct PathState {
  bool ready = false;
  std::array<bool, 26> mapped{};
  std::array<std::string, 26> roots{};
  std::array<std::vector<std::string>, 26> cwd{};
  std::array<std::string, 26> cwdHost{};  // host path of cwd, kept with it
  char current = 'C';
};

PathState& State();

std::vector<std::string> SplitHost(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return parts;
}

std::string HostCwd() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Fills hostName when dosName names an entry of hostDir; isDir when that entry is
// known to be a directory (not a link to one) without a further stat.
bool Lookup(const std::string& hostDir, std::string_view dosName, std::string& hostName,
            bool& isDir) {
  isDir = false;
  std::string spelled = DosToHost(dosName);
  switch (LookupCached(hostDir, dosName, spelled, hostName, isDir)) {
    case CacheAnswer::kPresent:
      return true;
    case CacheAnswer::kAbsent:
      return false;
    case CacheAnswer::kNoListing:
      break;
  }
  std::string exact;
  exact.reserve(hostDir.size() + 1 + spelled.size());
  exact.append(hostDir == "/" ? "" : hostDir).append("/").append(spelled);
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0) {
    hostName = spelled;
    isDir = S_ISDIR(st.st_mode);
    return true;
  }
  const std::vector<DirEntryName>* list = Listing(hostDir);
  if (list == nullptr) return false;
  const DirEntryName* e = FindEntry(*list, UpperDos(dosName), spelled);
  if (e == nullptr) return false;
  hostName = e->host;
  return true;
}

// A name that is no 8.3 name, as a BBS or a sysop hands it over inside a path: the host
// entry of that name, exact spelling first, then ignoring ASCII case. Such names are
// never in the listings, so this is a plain scan; it is only met on the way to a
// directory handed over, never inside the door directory's own traffic.
bool LookupHostName(const std::string& hostDir, std::string_view name, std::string& hostName,
                    bool& isDir) {
  isDir = false;
  const std::string spelled = DosToHost(name);
  if (spelled.find('/') != std::string::npos || spelled.find('\0') != std::string::npos) {
    return false;
  }
  const std::string base = hostDir == "/" ? "" : hostDir;
  struct stat st {};
  if (lstat((base + "/" + spelled).c_str(), &st) == 0) {
    hostName = spelled;
    isDir = S_ISDIR(st.st_mode);
    return true;
  }
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, spelled.c_str()) != 0) continue;
    hostName = entry->d_name;
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

std::string JoinDirs(const std::string& root, const std::vector<std::string>& dirs) {
  std::string host = root;
  for (const std::string& d : dirs) host.append("/").append(d);
  return host.empty() ? "/" : host;
}

// DOS keeps a directory path within 64 characters after "X:".
constexpr std::size_t kMaxDosDirectory = 64;

// True when every component of hostDir below the drive's root is a valid DOS name and
// the whole stays within DOS's path length.
bool NameableFromDrive(const PathState& s, char drive, const std::string& hostDir) {
  const std::vector<std::string> root = SplitHost(s.roots[drive - 'A']);
  const std::vector<std::string> parts = SplitHost(hostDir);
  if (root.size() > parts.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
    return false;
  }
  std::size_t length = 0;
  std::string dosName;
  for (std::size_t i = root.size(); i < parts.size(); ++i) {
    if (!HostToDos(parts[i], dosName) || !IsValidName(dosName)) return false;
    length += 1 + dosName.size();
  }
  return length <= kMaxDosDirectory;
}

// The first drive letter from D: on that nothing maps, or 0.
char FreeDrive(const PathState& s) {
  for (char letter = 'D'; letter <= 'Y'; ++letter) {
    if (!s.mapped[letter - 'A']) return letter;
  }
  return 0;
}

void MapDrive(PathState& s, char letter, const std::string& hostDir) {
  std::string root;
  for (const std::string& part : SplitHost(hostDir)) root += "/" + part;
  s.mapped[letter - 'A'] = true;
  s.roots[letter - 'A'] = root;
  s.cwd[letter - 'A'].clear();
  s.cwdHost[letter - 'A'] = root.empty() ? "/" : root;
}

void InitState(PathState& s) {
  s = PathState{};
  s.ready = true;
  s.mapped['C' - 'A'] = true;
  std::string cwd = HostCwd();
  constexpr std::string_view kPrefix = "VDOS_DRIVE_";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view rest = entry.substr(kPrefix.size());
    char letter = rest.empty() ? '\0' : rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (rest.size() < 3 || rest[1] != '=' || letter < 'A' || letter > 'Z') {
      Tell(std::string(entry) + " is not understood (VDOS_DRIVE_<letter>=<host directory>)");
      continue;
    }
    std::string_view dir = rest.substr(2);
    std::string absolute = dir[0] == '/' ? std::string(dir) : cwd + "/" + std::string(dir);
    struct stat st {};
    if (stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      Tell(std::string(entry) + ": no such host directory; drive " + std::string(1, letter) +
           ": reaches nothing");
    }
    std::string root;
    for (const std::string& part : SplitHost(absolute)) root += "/" + part;
    s.mapped[letter - 'A'] = true;
    s.roots[letter - 'A'] = root;
  }
  // C:'s current directory is where the host started us, when C: reaches it.
  std::vector<std::string> cwdParts = SplitHost(cwd);
  std::vector<std::string> rootParts = SplitHost(s.roots['C' - 'A']);
  if (cwdParts.size() >= rootParts.size() &&
      std::equal(rootParts.begin(), rootParts.end(), cwdParts.begin())) {
    s.cwd['C' - 'A'].assign(cwdParts.begin() + static_cast<long>(rootParts.size()), cwdParts.end());
  }
  for (size_t d = 0; d < s.cwd.size(); ++d) s.cwdHost[d] = JoinDirs(s.roots[d], s.cwd[d]);
  // A door directory such as /home/sysop/bbs-doors/vacation cannot be named with 8.3
  // names from C:; it becomes the root of a drive of its own, and the current drive.
  // A drive the sysop mapped may name it instead.
  if (NameableFromDrive(s, 'C', cwd)) return;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (letter == 'C' || !s.mapped[letter - 'A'] || !NameableFromDrive(s, letter, cwd)) continue;
    const std::vector<std::string> root = SplitHost(s.roots[letter - 'A']);
    const std::vector<std::string> parts = SplitHost(cwd);
    s.cwd[letter - 'A'].assign(parts.begin() + static_cast<long>(root.size()), parts.end());
    s.cwdHost[letter - 'A'] = JoinDirs(s.roots[letter - 'A'], s.cwd[letter - 'A']);
    s.current = letter;
    return;
  }
  const char letter = FreeDrive(s);
  if (letter != 0) {
    MapDrive(s, letter, cwd);
    s.current = letter;
  }
}

PathState& State() {
  static PathState state;
  if (!state.ready) InitState(state);
  return state;
}

}  // namespace
std::string JoinHost(char drive, const std::vector<std::string>& dirs) {
  return JoinDirs(State().roots[drive - 'A'], dirs);
}

bool DriveMapped(char drive) {
  return drive >= 'A' && drive <= 'Z' && State().mapped[drive - 'A'];
}
bool InterpreterDrive(char drive) {
  return drive == 'Z' && !DriveMapped('Z');
}
std::string DriveRoot(char drive) {
  return State().roots[drive - 'A'];
}
char CurrentDriveLetter() {
  return State().current;
}
const std::vector<std::string>& CurrentDirs(char drive) {
  return State().cwd[drive - 'A'];
}
void ResetPaths() {
  ForgetAll();
  InitState(State());
}

void SetCurrentDirs(char drive, std::vector<std::string> dirs) {
  PathState& s = State();
  s.cwd[drive - 'A'] = std::move(dirs);
  s.cwdHost[drive - 'A'] = JoinDirs(s.roots[drive - 'A'], s.cwd[drive - 'A']);
}
void SetCurrentDriveLetter(char drive) {
  State().current = drive;
}

std::string HostOf(const Resolved& r) {
  if (r.leaf.empty()) return r.hostDir;
  return (r.hostDir == "/" ? "" : r.hostDir) + "/" + r.leafHost;
}

namespace {

// "FILE." is "FILE".
std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.' && name.find('.') == name.size() - 1) {
    name.remove_suffix(1);
  }
  return name;
}

// Fills what a leaf needs no lookup for (none, a pattern, a device, an invalid name);
// true when it still has to be looked up in out.hostDir.
bool LeafNeedsLookup(std::string_view& leaf, Leaf leafKind, Resolved& out, uint16_t& result) {
  leaf = WithoutTrailingDot(leaf);
  out.leaf = leaf;
  result = kDosOk;
  if (leaf.empty()) return false;
  if (leafKind == Leaf::kPattern && HasWildcards(leaf)) {
    out.leafHost = leaf;
    return false;
  }
  out.device = DeviceIndex(leaf);
  if (out.device >= 0) return false;
  if (!IsValidName(leaf)) {
    // A last name that is no 8.3 name reaches an existing host entry of that name (a
    // transfer program a sysop names in answer.cfg); nothing new is made under it.
    bool isDir = false;
    out.fresh = true;
    out.leafExists = !HasWildcards(leaf) && LookupHostName(out.hostDir, leaf, out.leafHost, isDir);
    if (!out.leafExists) result = kDosFileNotFound;
  }
  return result == kDosOk && !out.leafExists;
}

bool gCarriesInterpreter = false;

// Z:'s one directory is its root; its one file lives in the program's host directory,
// which otherwise stays out of sight.
uint16_t ResolveInterpreterDrive(std::string_view path, Leaf leafKind, Resolved& out) {
  out.drive = 'Z';
  out.readOnly = true;
  out.hostDir = ProgramHostDirectory();
  size_t lastSep = path.find_last_of("\\/");
  std::string_view leaf = lastSep == std::string_view::npos ? path : path.substr(lastSep + 1);
  std::string_view dirPart =
      lastSep == std::string_view::npos ? std::string_view() : path.substr(0, lastSep + 1);
  if (leaf == "." || leaf == "..") leaf = {};
  if (!leaf.empty() && !HasWildcards(leaf) && !IsValidName(WithoutTrailingDot(leaf)) &&
      DeviceIndex(WithoutTrailingDot(leaf)) < 0) {
    return kDosFileNotFound;
  }
  while (!dirPart.empty()) {
    size_t j = dirPart.find_first_of("\\/");
    std::string_view part = dirPart.substr(0, j);
    dirPart.remove_prefix(j == std::string_view::npos ? dirPart.size() : j + 1);
    if (!part.empty() && part != "." && part != "..") return kDosPathNotFound;
  }
  uint16_t result = kDosOk;
  if (!LeafNeedsLookup(leaf, leafKind, out, result)) return result;
  bool isDir = false;
  const bool named = UpperDos(leaf) == kInterpreterName;
  out.leafExists = named && Lookup(out.hostDir, kInterpreterName, out.leafHost, isDir) && !isDir;
  if (!out.leafExists && named && gCarriesInterpreter) {
    // No COMMAND.COM beside the program: the program itself is the interpreter.
    const std::string self = ProgramHostFile();
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
      out.hostDir = slash == 0 ? "/" : self.substr(0, slash);
      out.leafHost = self.substr(slash + 1);
      out.leafExists = true;
    }
  }
  if (!out.leafExists) out.leafHost = DosToHost(leaf);
  return kDosOk;
}

}  // namespace

uint16_t Resolve(std::string_view path, Leaf leafKind, Resolved& out) {
  // Cleared field by field: a caller that reuses out keeps its buffers.
  out.dirs.clear();
  out.hostDir.clear();
  out.leaf.clear();
  out.leafHost.clear();
  out.leafExists = false;
  out.device = -1;
  out.fresh = false;
  out.readOnly = false;
  char drive = CurrentDriveLetter();
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
    drive = letter;
    path.remove_prefix(2);
  }
  if (InterpreterDrive(drive)) return ResolveInterpreterDrive(path, leafKind, out);
  if (!DriveMapped(drive)) return kDosPathNotFound;
  out.drive = drive;
  bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (absolute) path.remove_prefix(1);
  size_t lastSep = path.find_last_of("\\/");
  std::string_view leaf = lastSep == std::string_view::npos ? path : path.substr(lastSep + 1);
  std::string_view dirPart =
      lastSep == std::string_view::npos ? std::string_view() : path.substr(0, lastSep + 1);
  if (leaf == "." || leaf == "..") {
    dirPart = path.substr(0, path.size());
    leaf = {};
  }
  const PathState& s = State();
  if (absolute) {
    out.hostDir = JoinDirs(s.roots[drive - 'A'], {});
  } else {
    out.dirs = s.cwd[drive - 'A'];
    out.hostDir = s.cwdHost[drive - 'A'];
  }
  // Whether hostDir is known to be a directory as things stand.
  bool checked = false;
  std::string hostName;
  while (!dirPart.empty()) {
    size_t j = dirPart.find_first_of("\\/");
    std::string_view part = dirPart.substr(0, j);
    dirPart.remove_prefix(j == std::string_view::npos ? dirPart.size() : j + 1);
    if (part.empty()) {
      // "A\\B": DOS rejects an empty component.
      return kDosPathNotFound;
    }
    if (part == ".") continue;
    if (part == "..") {
      if (!out.dirs.empty()) out.dirs.pop_back();
      out.hostDir = JoinDirs(s.roots[drive - 'A'], out.dirs);
      checked = false;
      continue;
    }
    std::string_view name = WithoutTrailingDot(part);
    bool isDir = false;
    out.fresh = true;
    if (!IsValidName(name)) {
      // A host directory name handed over in a path ("bbs-doors"): found as it is.
      if (!LookupHostName(out.hostDir, part, hostName, isDir)) return kDosPathNotFound;
    } else if (DeviceIndex(name) >= 0 || !Lookup(out.hostDir, name, hostName, isDir)) {
      return kDosPathNotFound;
    }
    if (out.hostDir != "/") out.hostDir += '/';
    out.hostDir += hostName;
    if (!isDir) {
      struct stat st {};
      if (stat(out.hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    }
    out.dirs.push_back(hostName);
    checked = true;
  }
  if (!checked) {
    struct stat st {};
    if (stat(out.hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  }
  uint16_t result = kDosOk;
  if (!LeafNeedsLookup(leaf, leafKind, out, result)) return result;
  bool isDir = false;
  out.fresh = true;
  out.leafExists = Lookup(out.hostDir, leaf, out.leafHost, isDir);
  if (!out.leafExists) out.leafHost = DosToHost(leaf);
  return kDosOk;
}

bool ReachDirectory(const std::string& hostDir) {
  PathState& s = State();
  for (int d = 0; d < 26; ++d) {
    if (s.mapped[d] && NameableFromDrive(s, static_cast<char>('A' + d), hostDir)) return true;
  }
  const char letter = FreeDrive(s);
  if (letter == 0) return false;
  MapDrive(s, letter, hostDir);
  return true;
}

bool DosFormOf(std::string_view hostPath, bool keepCase, std::string& dosPath, bool hostNames) {
  std::string absolute = !hostPath.empty() && hostPath[0] == '/'
                             ? std::string(hostPath)
                             : HostCwd() + "/" + std::string(hostPath);
  std::vector<std::string> parts = SplitHost(absolute);
  // The drive whose root is the longest prefix of the path.
  int best = -1;
  size_t bestLength = 0;
  for (int d = 0; d < 26; ++d) {
    if (!State().mapped[d]) continue;
    std::vector<std::string> root = SplitHost(State().roots[d]);
    if (root.size() > parts.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
      continue;
    }
    if (best < 0 || root.size() > bestLength || (root.size() == bestLength && d == 'C' - 'A')) {
      best = d;
      bestLength = root.size();
    }
  }
  if (best < 0) return false;
  std::string out = std::string(1, static_cast<char>('A' + best)) + ":\\";
  std::string dosName;
  for (size_t i = bestLength; i < parts.size(); ++i) {
    if (i > bestLength) out += '\\';
    if (HostToDos(parts[i], dosName) && IsValidName(dosName)) {
      out += keepCase ? dosName : UpperDos(dosName);
    } else if (hostNames && parts[i].find_first_of("\\;") == std::string::npos) {
      out += parts[i];  // the path walk finds it by its host name
    } else {
      return false;
    }
  }
  dosPath = out;
  return true;
}

namespace {

// Whether text is a DOS path that DOS itself would take as it stands: no host-form
// start, no "/" at its end, 8.3 names only.
bool PlainDosPath(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  if (text.size() >= 2 && text[1] == ':') text.remove_prefix(2);
  while (!text.empty()) {
    const size_t end = text.find_first_of("\\/");
    const std::string_view part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (part.empty() || part == "." || part == "..") continue;
    if (!IsValidName(WithoutTrailingDot(part)) || DeviceIndex(part) >= 0) return false;
  }
  return true;
}

// The host directory text names: a host path when it starts with "/", else a DOS path
// through the drive map (its names need not be 8.3). Empty when it names none.
std::string HandedOverHostDirectory(std::string_view text) {
  struct stat st {};
  if (text.front() == '/') {
    std::string host;
    for (const std::string& part : SplitHost(text)) host += "/" + part;
    if (host.empty()) host = "/";
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? host : std::string();
  }
  if (text.size() == 2 && text[1] == ':') return {};  // a drive's current directory stays so
  std::string path(text);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += '.';
  Resolved r;
  if (Resolve(path, Leaf::kName, r) != kDosOk || r.readOnly) return {};
  return stat(r.hostDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? r.hostDir : std::string();
}

}  // namespace

// The one place where a directory handed over from outside gets the short DOS form that
// the fields holding it (ExitPath, SemaphoreDir, ProgramDir) are cut to.
std::string HandedOverDirectory(std::string_view text, std::size_t room) {
  if (text.empty()) return {};
  std::string given(text);
  if (PlainDosPath(text) && text.size() + (text.back() == '\\' ? 0 : 1) <= room) return given;
  const std::string host = HandedOverHostDirectory(text);
  if (host.empty()) return given;  // what is not there fails as the program reports it
  std::string dos;
  const auto fits = [room](const std::string& form) {
    // "X:" and at most 64 more, and its final backslash within the field.
    return form.size() <= 2 + kMaxDosDirectory && form.size() + 1 <= room;
  };
  if (DosFormOf(host, false, dos) && fits(dos)) return dos.back() == '\\' ? dos : dos + "\\";
  PathState& s = State();
  std::string root;
  for (const std::string& part : SplitHost(host)) root += "/" + part;
  for (char letter = 'D'; letter <= 'Y'; ++letter) {
    if (s.mapped[letter - 'A'] && s.roots[letter - 'A'] == root)
      return std::string(1, letter) + ":\\";
  }
  const char letter = FreeDrive(s);
  if (letter == 0) return given;
  MapDrive(s, letter, host);
  return std::string(1, letter) + ":\\";
}

}  // namespace detail

uint16_t FullPath(std::string_view path, std::string& full) {
  detail::Resolved r;
  uint16_t error = detail::Resolve(path, detail::Leaf::kPattern, r);
  if (error != kDosOk) return error;
  std::string out = std::string(1, r.drive) + ":\\";
  std::string dosName;
  for (size_t i = 0; i < r.dirs.size(); ++i) {
    if (i > 0) out += '\\';
    out += detail::HostToDos(r.dirs[i], dosName) ? detail::UpperDos(dosName)
                                                 : detail::UpperDos(r.dirs[i]);
  }
  if (!r.leaf.empty()) {
    if (!r.dirs.empty()) out += '\\';
    out += detail::UpperDos(r.leaf);
  }
  full = out;
  return kDosOk;
}

uint16_t HostPath(std::string_view path, std::string& host) {
  detail::Resolved r;
  uint16_t error = detail::Resolve(path, detail::Leaf::kName, r);
  if (error != kDosOk) return error;
  if (r.device == detail::kDeviceNul) {
    host = "/dev/null";
    return kDosOk;
  }
  if (r.device >= 0) return kDosFileNotFound;
  host = detail::HostOf(r);
  return kDosOk;
}

void CarryInterpreter() {
  detail::gCarriesInterpreter = true;
}

bool IsCarriedInterpreter(const std::string& host) {
  return detail::gCarriesInterpreter && !host.empty() && host == ProgramHostFile();
}

std::string HandedOverDirectory(std::string_view text, std::size_t room) {
  return detail::HandedOverDirectory(text, room);
}

uint16_t DosPathOf(std::string_view hostPath, std::string& dosPath) {
  return detail::DosFormOf(hostPath, false, dosPath) ? kDosOk : kDosPathNotFound;
}

}  // namespace platform::dos
