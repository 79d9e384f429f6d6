// The drive map, the current drive and per-drive current directories, and the walk
// from a DOS path to a host path: each component is found case-insensitively, first by
// its own spelling (one lstat), else in a cached case-folded listing of the directory
// that stays valid while the directory's inode, mtime and ctime stay the same.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

// All state sits in one PathState, built from the environment on first use and rebuilt by
// ResetPaths. Resolve does the main work: it picks the drive, starts at its root or current
// directory and takes each component through Lookup, which falls back on Listing's cache. HostPath
// and FullPath shape its result into a host or a DOS path, while DosFormOf goes the other way by
// comparing drive roots with the host path. After a directory changes, Noted patches its cached
// listing and Forget drops it.
extern char** environ;

namespace platform::dos {
namespace detail {
namespace {

// The stamps come from the directory's stat; entries are sorted by folded DOS name without
// duplicates, which the binary searches in Lookup and Noted depend on.
struct DirCache {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  std::vector<DirEntryName> entries;
};

// Bounds memory when a program walks a whole tree; a rebuild is one readdir.
constexpr size_t kMaxCachedDirs = 512;

// Arrays are indexed by letter minus 'A', so callers must check the letter before they index.
struct PathState {
  bool ready = false;
  std::array<bool, 26> mapped{};
  // A root has no trailing slash, and the host's "/" is stored as an empty string, so "/" + name
  // can be appended to either.
  std::array<std::string, 26> roots{};
  // Directories below the drive's root in their host spelling, outermost first; an empty list is
  // the root directory.
  std::array<std::vector<std::string>, 26> cwd{};
  char current = 'C';
  std::unordered_map<std::string, DirCache> cache;
};

PathState& State();

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Works on the text alone and follows no links: "/usr//lib/../bin/" gives "usr", "bin", and a ".."
// at the top is dropped.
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

// Fills hostName when dosName names an entry of hostDir.
bool Lookup(const std::string& hostDir, std::string_view dosName, std::string& hostName) {
  std::string spelled = DosToHost(dosName);
  struct stat st {};
  // lstat rather than stat, so a link whose target is gone still counts as an entry.
  if (lstat((hostDir + "/" + spelled).c_str(), &st) == 0) {
    hostName = spelled;
    return true;
  }
  const std::vector<DirEntryName>* list = Listing(hostDir);
  if (list == nullptr) return false;
  std::string key = UpperDos(dosName);
  auto it = std::lower_bound(list->begin(), list->end(), key,
                             [](const DirEntryName& e, const std::string& k) { return e.dos < k; });
  if (it == list->end() || it->dos != key) return false;
  hostName = it->host;
  return true;
}

void InitState(PathState& s) {
  // Also empties the cache and puts the current drive back to C:.
  s = PathState{};
  s.ready = true;
  // C: is mapped even without a variable; its root is then empty, which means the whole host.
  s.mapped['C' - 'A'] = true;
  std::string cwd = HostCwd();
  constexpr std::string_view kPrefix = "VDOS_DRIVE_";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view rest = entry.substr(kPrefix.size());
    // Wants a letter, '=' and at least one character, as in "D=/data"; an empty value is skipped,
    // so dir[0] below exists.
    if (rest.size() < 3 || rest[1] != '=') continue;
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') continue;
    std::string_view dir = rest.substr(2);
    // A relative directory counts from the host's current directory. The split and rejoin then
    // remove "." and "..", and "/" leaves an empty root.
    std::string absolute = dir[0] == '/' ? std::string(dir) : cwd + "/" + std::string(dir);
    std::string root;
    for (const std::string& part : SplitHost(absolute)) root += "/" + part;
    s.mapped[letter - 'A'] = true;
    s.roots[letter - 'A'] = root;
  }
  // C:'s current directory is where the host started us, when C: reaches it.
  std::vector<std::string> cwdParts = SplitHost(cwd);
  // Compared by component, so "/srv2" is not under "/srv". With root "/srv" and host directory
  // "/srv/bbs/door", C: starts in "bbs", "door"; outside the root it starts at the root.
  std::vector<std::string> rootParts = SplitHost(s.roots['C' - 'A']);
  if (cwdParts.size() >= rootParts.size() &&
      std::equal(rootParts.begin(), rootParts.end(), cwdParts.begin())) {
    s.cwd['C' - 'A'].assign(cwdParts.begin() + static_cast<long>(rootParts.size()), cwdParts.end());
  }
}

PathState& State() {
  static PathState state;
  if (!state.ready) InitState(state);
  return state;
}

}  // namespace

// The pointer leads into the cache, and a later call may rebuild or clear it, so use it before
// asking for another listing. Null means not a directory, or one that cannot be read.
const std::vector<DirEntryName>* Listing(const std::string& hostDir) {
  PathState& s = State();
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto found = s.cache.find(hostDir);
  if (found != s.cache.end()) {
    DirCache& c = found->second;
    if (c.dev == st.st_dev && c.ino == st.st_ino && SameTime(c.mtime, st.st_mtim) &&
        SameTime(c.ctime, st.st_ctim)) {
      return &c.entries;
    }
  }
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return nullptr;
  // Must come before the reference below is taken, since clearing destroys every cached entry.
  if (s.cache.size() >= kMaxCachedDirs) s.cache.clear();
  DirCache& c = s.cache[hostDir];
  // These stamps were taken before the directory is read, so a change made during the read shows
  // up as a difference at the next call.
  c = DirCache{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
  std::string dosName;
  while (dirent* d = readdir(dir)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    if (!HostToDos(name, dosName) || !IsValidName(dosName)) continue;
    c.entries.push_back({UpperDos(dosName), std::string(name)});
  }
  closedir(dir);
  std::sort(c.entries.begin(), c.entries.end(), [](const DirEntryName& a, const DirEntryName& b) {
    return a.dos != b.dos ? a.dos < b.dos : a.host < b.host;
  });
  // Two host names that fold alike: the first in byte order is the one DOS sees.
  c.entries.erase(
      std::unique(c.entries.begin(), c.entries.end(),
                  [](const DirEntryName& a, const DirEntryName& b) { return a.dos == b.dos; }),
      c.entries.end());
  return &c.entries;
}

// The drive must be 'A' to 'Z'. An empty root with "usr", "bin" gives "/usr/bin", and with no
// directories "/".
std::string JoinHost(char drive, const std::vector<std::string>& dirs) {
  std::string host = State().roots[drive - 'A'];
  for (const std::string& d : dirs) host += "/" + d;
  return host.empty() ? "/" : host;
}

void Forget(const std::string& hostDir) {
  State().cache.erase(hostDir);
}

// Records one created or removed name in a cached listing and renews its stamps, which spares the
// full reread that the changed times would otherwise cause. A directory that is not cached needs
// nothing.
void Noted(const std::string& hostDir, const std::string& hostName, bool present) {
  PathState& s = State();
  auto found = s.cache.find(hostDir);
  if (found == s.cache.end()) return;
  DirCache& c = found->second;
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0) {
    s.cache.erase(found);
    return;
  }
  std::string dosName;
  if (HostToDos(hostName, dosName) && IsValidName(dosName)) {
    DirEntryName entry{UpperDos(dosName), hostName};
    auto it =
        std::lower_bound(c.entries.begin(), c.entries.end(), entry.dos,
                         [](const DirEntryName& e, const std::string& k) { return e.dos < k; });
    bool there = it != c.entries.end() && it->dos == entry.dos;
    if (present && !there) c.entries.insert(it, entry);
    if (!present && there && it->host == hostName) {
      // Another host spelling of the same DOS name may remain; let a rebuild decide.
      s.cache.erase(found);
      return;
    }
  }
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.mtime = st.st_mtim;
  c.ctime = st.st_ctim;
}
void ForgetAll() {
  State().cache.clear();
}

// The range test comes first because it guards the array index; the accessors below have no such
// test.
bool DriveMapped(char drive) {
  return drive >= 'A' && drive <= 'Z' && State().mapped[drive - 'A'];
}
// Unlike JoinHost, gives an empty string when the root is the host's "/".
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
  InitState(State());
}

// The names must be host spellings, as Resolve leaves them in dirs, because JoinHost appends them
// unchanged.
void SetCurrentDirs(char drive, std::vector<std::string> dirs) {
  State().cwd[drive - 'A'] = std::move(dirs);
}
void SetCurrentDriveLetter(char drive) {
  State().current = drive;
}

// Resolve leaves leafHost empty for a device, so callers need to handle devices first, as HostPath
// does.
std::string HostOf(const Resolved& r) {
  if (r.leaf.empty()) return r.hostDir;
  return (r.hostDir == "/" ? "" : r.hostDir) + "/" + r.leafHost;
}

// A missing last component is no error: the result is kDosOk with leafExists false, so a path
// about to be created resolves too. A missing directory on the way is an error.
uint16_t Resolve(std::string_view path, Leaf leafKind, Resolved& out) {
  out = Resolved{};
  char drive = CurrentDriveLetter();
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
    drive = letter;
    path.remove_prefix(2);
  }
  if (!DriveMapped(drive)) return kDosPathNotFound;
  out.drive = drive;
  bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (absolute) path.remove_prefix(1);
  std::vector<std::string> parts;
  size_t i = 0;
  // Yields at least one part. "A\B\" splits into "A", "B" and "", and the empty leaf means the
  // path names the directory itself.
  while (true) {
    size_t j = path.find_first_of("\\/", i);
    parts.emplace_back(
        path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  std::string leaf = parts.back();
  parts.pop_back();
  // These name directories, so they join the walk and leave no leaf.
  if (leaf == "." || leaf == "..") {
    parts.push_back(leaf);
    leaf.clear();
  }
  std::vector<std::string> dirs = absolute ? std::vector<std::string>{} : CurrentDirs(drive);
  std::string hostDir = JoinHost(drive, dirs);
  for (const std::string& part : parts) {
    if (part.empty()) {
      // "A\\B": DOS rejects an empty component.
      return kDosPathNotFound;
    }
    if (part == ".") continue;
    if (part == "..") {
      // Steps back along the names walked, so leaving a linked directory returns to where it was
      // entered; at the root it stays there.
      if (!dirs.empty()) dirs.pop_back();
      hostDir = JoinHost(drive, dirs);
      continue;
    }
    std::string name = part;
    // Only a sole, final dot is dropped: "USR." becomes "USR", "A.B." is left alone.
    if (name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
    if (!IsValidName(name) || DeviceIndex(name) >= 0) return kDosPathNotFound;
    std::string hostName;
    if (!Lookup(hostDir, name, hostName)) return kDosPathNotFound;
    std::string next = (hostDir == "/" ? "" : hostDir) + "/" + hostName;
    struct stat st {};
    if (stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    dirs.push_back(hostName);
    hostDir = next;
  }
  // With no components the loop checked nothing, and the starting directory may have gone.
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  out.dirs = std::move(dirs);
  out.hostDir = hostDir;
  // "FILE." is "FILE".
  if (!leaf.empty() && leaf.back() == '.' && leaf.find('.') == leaf.size() - 1) leaf.pop_back();
  out.leaf = leaf;
  if (leaf.empty()) return kDosOk;
  if (leafKind == Leaf::kPattern && HasWildcards(leaf)) {
    out.leafHost = leaf;
    return kDosOk;
  }
  // Tested before the disk lookup, so a device name wins over a host file of that name.
  out.device = DeviceIndex(leaf);
  if (out.device >= 0) return kDosOk;
  if (!IsValidName(leaf)) return kDosFileNotFound;
  out.leafExists = Lookup(hostDir, leaf, out.leafHost);
  // The host spelling a new file would get.
  if (!out.leafExists) out.leafHost = DosToHost(leaf);
  return kDosOk;
}

// The path need not exist; dosPath is left unchanged on failure, which includes any component
// without a valid DOS name.
bool DosFormOf(std::string_view hostPath, bool keepCase, std::string& dosPath) {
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
    // With C: at "/" and D: at "/srv/data", "/srv/data/x" becomes "D:\X". On equal roots C: wins,
    // otherwise the lowest letter.
    if (best < 0 || root.size() > bestLength || (root.size() == bestLength && d == 'C' - 'A')) {
      best = d;
      bestLength = root.size();
    }
  }
  if (best < 0) return false;
  std::string out = std::string(1, static_cast<char>('A' + best)) + ":\\";
  std::string dosName;
  for (size_t i = bestLength; i < parts.size(); ++i) {
    if (!HostToDos(parts[i], dosName) || !IsValidName(dosName)) return false;
    if (i > bestLength) out += '\\';
    out += keepCase ? dosName : UpperDos(dosName);
  }
  dosPath = out;
  return true;
}

}  // namespace detail

// Resolves as a pattern so wildcards survive: "*.txt" in C:\USR\BIN gives "C:\USR\BIN\*.TXT".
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
  // Devices other than NUL have no host path here.
  if (r.device >= 0) return kDosFileNotFound;
  host = detail::HostOf(r);
  return kDosOk;
}

uint16_t DosPathOf(std::string_view hostPath, std::string& dosPath) {
  return detail::DosFormOf(hostPath, false, dosPath) ? kDosOk : kDosPathNotFound;
}

}  // namespace platform::dos
