// The drive map, the current drive and per-drive current directories, and the walk
// from a DOS path to a host path: each component is found case-insensitively, in the
// directory's cached case-folded listing when there is a valid one, else by its own
// spelling (one lstat), else in a listing built for it. Listings are kept current by
// inotify where it reports every change (each use drains the event queue without
// blocking), and checked against the directory's inode, mtime and ctime elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

extern char** environ;

namespace platform::dos {
namespace detail {
namespace {

struct DirCache {
  bool watched = false;  // kept current by change events; else the stat facts below
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  std::vector<DirEntryName> entries;
  std::list<std::string>::iterator lruAt{};
};

// Bounds memory when a program walks a whole tree; a rebuild is one readdir.
constexpr size_t kMaxCachedDirs = 512;

// Changes that alter a directory's names, or whether a path still leads to it.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR |
                                IN_DONT_FOLLOW;

// File systems whose changes inotify does not (fully) report: made on other hosts, or
// not made through the VFS at all.
constexpr std::array<unsigned long, 14> kUnwatchableFs = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x9FA0,      // proc
    0x62656572,  // sysfs
};

struct PathWatch {
  int wd = -1;  // -1 once the kernel dropped it
  int refs = 0;
};

// The lookup cache. The listing of a directory holds a watch on the directory and on
// each ancestor, so that a rename or removal anywhere above it is seen too.
struct CacheState {
  int notifyFd = -1;
  bool notifyTried = false;
  std::map<std::string, DirCache> dirs;
  std::list<std::string> lru;  // most recently used first
  std::map<std::string, PathWatch> watches;
  std::unordered_map<int, std::vector<std::string>> pathsOfWd;
};

struct PathState {
  bool ready = false;
  std::array<bool, 26> mapped{};
  std::array<std::string, 26> roots{};
  std::array<std::vector<std::string>, 26> cwd{};
  std::array<std::string, 26> cwdHost{};  // host path of cwd, kept with it
  char current = 'C';
};

CacheState& Cache() {
  static CacheState cache;
  return cache;
}

// A forked child shares the inotify queue with its parent: reading it would steal the
// parent's events. The child starts afresh instead.
bool gForked = false;
void NoteFork() {
  gForked = true;
}

void ForgetAfterFork(CacheState& c) {
  gForked = false;
  if (c.notifyFd >= 0) close(c.notifyFd);
  c.notifyFd = -1;
  c.notifyTried = false;
  c.dirs.clear();
  c.lru.clear();
  c.watches.clear();
  c.pathsOfWd.clear();
}

int NotifyFd(CacheState& c) {
  if (!c.notifyTried) {
    c.notifyTried = true;
    static bool registered = false;
    if (!registered) {
      registered = true;
      pthread_atfork(nullptr, nullptr, NoteFork);
    }
    c.notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  return c.notifyFd;
}

// Calls f for "/" and for every ancestor of path down to path itself.
template <typename F>
void ForEachPrefix(const std::string& path, F f) {
  f(std::string_view("/"));
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') f(std::string_view(path).substr(0, i));
  }
  if (path.size() > 1) f(std::string_view(path));
}

void ReleasePath(CacheState& c, std::string_view path) {
  auto it = c.watches.find(std::string(path));
  if (it == c.watches.end() || --it->second.refs > 0) return;
  int wd = it->second.wd;
  c.watches.erase(it);
  if (wd < 0) return;
  auto paths = c.pathsOfWd.find(wd);
  if (paths != c.pathsOfWd.end()) {
    std::erase(paths->second, path);
    if (!paths->second.empty()) return;
    c.pathsOfWd.erase(paths);
  }
  inotify_rm_watch(c.notifyFd, wd);
}

bool Watchable(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(kUnwatchableFs.begin(), kUnwatchableFs.end(), type) == kUnwatchableFs.end();
}

// Watches hostDir and its ancestors; false (holding nothing) where inotify cannot
// report every change that matters.
bool HoldPath(CacheState& c, const std::string& hostDir) {
  int fd = NotifyFd(c);
  if (fd < 0) return false;
  std::vector<std::string_view> held;
  bool ok = true;
  ForEachPrefix(hostDir, [&](std::string_view prefix) {
    if (!ok) return;
    std::string key(prefix);
    auto it = c.watches.find(key);
    if (it != c.watches.end()) {
      if (it->second.wd < 0) {
        ok = false;
        return;
      }
      ++it->second.refs;
      held.push_back(prefix);
      return;
    }
    // IN_DONT_FOLLOW with IN_ONLYDIR refuses a symbolic link: its target's own
    // ancestors would go unwatched.
    int wd = inotify_add_watch(fd, key.c_str(), kWatchMask);
    if (wd < 0 || !Watchable(key)) {
      if (wd >= 0 && c.pathsOfWd.find(wd) == c.pathsOfWd.end()) inotify_rm_watch(fd, wd);
      ok = false;
      return;
    }
    c.watches[key] = PathWatch{wd, 1};
    c.pathsOfWd[wd].push_back(key);
    held.push_back(prefix);
  });
  if (!ok) {
    for (std::string_view prefix : held) ReleasePath(c, prefix);
  }
  return ok;
}

void EraseDir(CacheState& c, std::map<std::string, DirCache>::iterator it) {
  if (it->second.watched) ReleasePath(c, it->first);
  c.lru.erase(it->second.lruAt);
  c.dirs.erase(it);
}

// Drops the listings of path and of everything below it.
void DropTree(CacheState& c, const std::string& path) {
  if (path == "/") {
    while (!c.dirs.empty()) EraseDir(c, c.dirs.begin());
    return;
  }
  for (auto it = c.dirs.lower_bound(path); it != c.dirs.end();) {
    const std::string& key = it->first;
    if (key.compare(0, path.size(), path) != 0) break;
    if (key.size() == path.size() || key[path.size()] == '/') {
      auto next = std::next(it);
      EraseDir(c, it);
      it = next;
    } else {
      ++it;
    }
  }
}

bool SameEntry(const DirEntryName& a, const DirEntryName& b) {
  return a.dos == b.dos && a.host == b.host;
}
bool EntryBefore(const DirEntryName& a, const DirEntryName& b) {
  return a.dos != b.dos ? a.dos < b.dos : a.host < b.host;
}

// Adds (present) or removes the entry for hostName; names DOS cannot see are ignored.
void UpdateEntries(std::vector<DirEntryName>& entries, std::string_view hostName, uint8_t type,
                   bool present) {
  std::string dosName;
  if (!HostToDos(hostName, dosName) || !IsValidName(dosName)) return;
  DirEntryName entry{UpperDos(dosName), std::string(hostName), type};
  auto it = std::lower_bound(entries.begin(), entries.end(), entry, EntryBefore);
  bool there = it != entries.end() && SameEntry(*it, entry);
  if (present && !there) entries.insert(it, std::move(entry));
  if (present && there) it->type = type;
  if (!present && there) entries.erase(it);
}

void ApplyEvent(CacheState& c, const inotify_event& ev) {
  if ((ev.mask & IN_Q_OVERFLOW) != 0) {
    DropTree(c, "/");
    return;
  }
  auto found = c.pathsOfWd.find(ev.wd);
  if (found == c.pathsOfWd.end()) return;
  std::vector<std::string> paths = found->second;
  if ((ev.mask & IN_IGNORED) != 0) {
    // The kernel has dropped this watch already.
    for (const std::string& p : paths) c.watches[p].wd = -1;
    c.pathsOfWd.erase(found);
  }
  std::string_view name = ev.len > 0 ? std::string_view(ev.name) : std::string_view();
  for (const std::string& p : paths) {
    if (name.empty() || (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
      DropTree(c, p);
      continue;
    }
    auto dir = c.dirs.find(p);
    if (dir != c.dirs.end() && dir->second.watched) {
      uint8_t type = (ev.mask & IN_ISDIR) != 0 ? DT_DIR : DT_UNKNOWN;
      if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        UpdateEntries(dir->second.entries, name, type, true);
      } else if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        UpdateEntries(dir->second.entries, name, type, false);
      }
    }
    // Whatever happened to the entry, listings below it no longer answer.
    DropTree(c, (p == "/" ? "" : p) + "/" + std::string(name));
  }
}

void Drain(CacheState& c) {
  if (gForked) ForgetAfterFork(c);
  if (c.notifyFd < 0) return;
  // Asking for the queue's size is cheaper than a read that finds it empty.
  int pending = 0;
  if (ioctl(c.notifyFd, FIONREAD, &pending) == 0 && pending == 0) return;
  alignas(inotify_event) char buffer[16384];
  while (true) {
    ssize_t n = read(c.notifyFd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      ApplyEvent(c, *ev);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    if (static_cast<size_t>(n) < sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1) return;
  }
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The valid cached listing of hostDir, else null (an invalid one is dropped).
DirCache* Validated(CacheState& c, const std::string& hostDir, bool drain = true) {
  if (drain) Drain(c);
  auto it = c.dirs.find(hostDir);
  if (it == c.dirs.end()) return nullptr;
  DirCache& d = it->second;
  if (!d.watched) {
    struct stat st {};
    if (stat(hostDir.c_str(), &st) != 0 || d.dev != st.st_dev || d.ino != st.st_ino ||
        !SameTime(d.mtime, st.st_mtim) || !SameTime(d.ctime, st.st_ctim)) {
      EraseDir(c, it);
      return nullptr;
    }
  }
  c.lru.splice(c.lru.begin(), c.lru, d.lruAt);
  return &d;
}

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

// The entry DOS sees for key: the one spelled exactly as the program did when there is
// one, else the first host spelling.
const DirEntryName* FindEntry(const std::vector<DirEntryName>& list, const std::string& key,
                              std::string_view spelled) {
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const DirEntryName& e, const std::string& k) { return e.dos < k; });
  if (it == list.end() || it->dos != key) return nullptr;
  for (auto other = it; other != list.end() && other->dos == key; ++other) {
    if (other->host == spelled) return &*other;
  }
  return &*it;
}

// Fills hostName when dosName names an entry of hostDir; isDir when that entry is
// known to be a directory (not a link to one) without a further stat.
bool Lookup(const std::string& hostDir, std::string_view dosName, std::string& hostName,
            bool& isDir) {
  isDir = false;
  std::string spelled = DosToHost(dosName);
  CacheState& c = Cache();
  if (DirCache* d = Validated(c, hostDir)) {
    const DirEntryName* e = FindEntry(d->entries, UpperDos(dosName), spelled);
    if (e == nullptr) return false;
    hostName = e->host;
    isDir = d->watched && e->type == DT_DIR;
    return true;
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
    if (rest.size() < 3 || rest[1] != '=') continue;
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') continue;
    std::string_view dir = rest.substr(2);
    std::string absolute = dir[0] == '/' ? std::string(dir) : cwd + "/" + std::string(dir);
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

bool ReadNames(const std::string& hostDir, std::vector<DirEntryName>& out) {
  out.clear();
  // getdents64 on a plain descriptor: opendir would add an fstat and a large buffer.
  int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char buffer[8192];
  std::string dosName;
  ssize_t n = 0;
  while ((n = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      if (!HostToDos(name, dosName) || !IsValidName(dosName)) continue;
      out.push_back({UpperDos(dosName), std::string(name), d->d_type});
    }
  }
  close(fd);
  if (n < 0) return false;
  std::sort(out.begin(), out.end(), EntryBefore);
  return true;
}

const std::vector<DirEntryName>* CachedListing(const std::string& hostDir, bool justResolved) {
  DirCache* d = Validated(Cache(), hostDir, !justResolved);
  return d == nullptr ? nullptr : &d->entries;
}

const std::vector<DirEntryName>* Listing(const std::string& hostDir) {
  CacheState& c = Cache();
  if (DirCache* d = Validated(c, hostDir)) return &d->entries;
  DirCache fresh;
  // The watches come first: a change made while the directory is read is then
  // reported, and replaying it on the listing is harmless.
  fresh.watched = HoldPath(c, hostDir);
  if (!fresh.watched) {
    struct stat st {};
    if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    fresh.dev = st.st_dev;
    fresh.ino = st.st_ino;
    fresh.mtime = st.st_mtim;
    fresh.ctime = st.st_ctim;
  }
  if (!ReadNames(hostDir, fresh.entries)) {
    if (fresh.watched) ReleasePath(c, hostDir);
    return nullptr;
  }
  while (c.dirs.size() >= kMaxCachedDirs) EraseDir(c, c.dirs.find(c.lru.back()));
  c.lru.push_front(hostDir);
  fresh.lruAt = c.lru.begin();
  DirCache& d = c.dirs[hostDir];
  d = std::move(fresh);
  return &d.entries;
}

std::string JoinHost(char drive, const std::vector<std::string>& dirs) {
  return JoinDirs(State().roots[drive - 'A'], dirs);
}

void Forget(const std::string& hostDir) {
  DropTree(Cache(), hostDir);
}

void Noted(const std::string& hostDir, const std::string& hostName, bool present) {
  CacheState& c = Cache();
  auto found = c.dirs.find(hostDir);
  if (found == c.dirs.end()) return;
  DirCache& d = found->second;
  // A watched listing learns of the change from its event.
  if (d.watched) return;
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0) {
    EraseDir(c, found);
    return;
  }
  UpdateEntries(d.entries, hostName, DT_UNKNOWN, present);
  d.dev = st.st_dev;
  d.ino = st.st_ino;
  d.mtime = st.st_mtim;
  d.ctime = st.st_ctim;
}

void ForgetAll() {
  DropTree(Cache(), "/");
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
    result = kDosFileNotFound;
    return false;
  }
  return true;
}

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
  while (!dirPart.empty()) {
    size_t j = dirPart.find_first_of("\\/");
    std::string_view part = dirPart.substr(0, j);
    dirPart.remove_prefix(j == std::string_view::npos ? dirPart.size() : j + 1);
    if (!part.empty() && part != "." && part != "..") return kDosPathNotFound;
  }
  uint16_t result = kDosOk;
  if (!LeafNeedsLookup(leaf, leafKind, out, result)) return result;
  bool isDir = false;
  out.leafExists = UpperDos(leaf) == kInterpreterName &&
                   Lookup(out.hostDir, kInterpreterName, out.leafHost, isDir) && !isDir;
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
    if (!IsValidName(name) || DeviceIndex(name) >= 0) return kDosPathNotFound;
    bool isDir = false;
    out.fresh = true;
    if (!Lookup(out.hostDir, name, hostName, isDir)) return kDosPathNotFound;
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

uint16_t DosPathOf(std::string_view hostPath, std::string& dosPath) {
  return detail::DosFormOf(hostPath, false, dosPath) ? kDosOk : kDosPathNotFound;
}

}  // namespace platform::dos
