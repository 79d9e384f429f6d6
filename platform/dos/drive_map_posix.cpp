// The drive map: the drives' host roots (C: and VDOS_DRIVE_<letter>), the current drive
// and each drive's current directory, the drives made for directories handed over whose
// DOS form would not fit, and the DOS form of a host path.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/internal.h"

extern char** environ;

namespace platform::dos {
namespace detail {
namespace {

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
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

}  // namespace

std::string JoinDirs(const std::string& root, const std::vector<std::string>& dirs) {
  std::string host = root;
  for (const std::string& d : dirs) host.append("/").append(d);
  return host.empty() ? "/" : host;
}

namespace {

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
  ForgetSpellings();
  KnowSpellings(cwd, true);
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

}  // namespace

PathState& State() {
  static PathState state;
  if (!state.ready) InitState(state);
  return state;
}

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
  std::string joined;
  for (const std::string& part : parts) joined.append("/").append(part);
  // The drive whose root is the longest prefix of the path. Roots are kept in the same
  // form ("/a/b", "" for "/"), so a prefix ending at a "/" or at the end is one of whole
  // names.
  int best = -1;
  size_t bestLength = 0;
  const PathState& s = State();
  for (int d = 0; d < 26; ++d) {
    if (!s.mapped[d]) continue;
    const std::string& root = s.roots[d];
    if (!joined.starts_with(root) || (joined.size() > root.size() && joined[root.size()] != '/')) {
      continue;
    }
    const size_t length = static_cast<size_t>(std::count(root.begin(), root.end(), '/'));
    if (best < 0 || length > bestLength || (length == bestLength && d == 'C' - 'A')) {
      best = d;
      bestLength = length;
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
    if (host.empty()) host.push_back('/');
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
  // Its DOS form leads back to it by the spellings it was handed over with, unless a
  // directory handed over before holds that form for another spelling.
  if (DosFormOf(host, false, dos) && fits(dos) &&
      (text.front() != '/' || KnowSpellings(host, true))) {
    return dos.back() == '\\' ? dos : dos + "\\";
  }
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

std::string HandedOverDirectory(std::string_view text, std::size_t room) {
  return detail::HandedOverDirectory(text, room);
}

uint16_t DosPathOf(std::string_view hostPath, std::string& dosPath) {
  if (!detail::DosFormOf(hostPath, false, dosPath)) return kDosPathNotFound;
  // The directories above it lead back to it by the spellings they were handed over with.
  if (!hostPath.empty() && hostPath.front() == '/') detail::KnowSpellings(hostPath, false);
  return kDosOk;
}

}  // namespace platform::dos
