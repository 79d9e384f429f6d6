// The lookup cache of the DOS view: each directory's case-folded listing, kept current
// by inotify where it reports every change (each use drains the event queue without
// blocking), and on each use checked against the directory's inode (and, where inotify
// does not report, its mtime and ctime). A directory a walk only passes through is read
// for the one name it wants instead, and that answer kept while the directory's times
// stay the same: a listing, and a watch, come with a second name.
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
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace platform::dos::detail {
namespace {

struct DirCache {
  bool watched = false;  // kept current by change events; else the stat facts below
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  // Unwatched: the last change lay clearly before the listing was read. A change within
  // the same tick of the file system's clock leaves mtime and ctime as they were, so a
  // listing read too soon after one is used once only.
  bool settled = false;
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

struct Answer {
  std::string key;
  std::vector<std::string> variants;
  // Those that are directories themselves (not links to one): their times are the
  // directory's, so what they are stays known while the answer does.
  std::set<std::string> directories;
};

// The names that lookups asked a directory for without a listing of it, each with the
// host names that fold to it (in byte order; none when absent), valid while the
// directory's inode and times stay the same. An entry without answers remembers that the
// directory was asked of: the next name asked for builds its listing.
struct Answers {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  std::vector<Answer> found;
};

// Bounds the directories with answers kept.
constexpr size_t kMaxAnswered = 64;

struct PathWatch {
  int wd = -1;  // -1 once the kernel dropped it
  int refs = 0;
};

// The lookup cache. The listing of a directory holds a watch on the directory.
struct CacheState {
  int notifyFd = -1;
  bool notifyTried = false;
  std::map<std::string, DirCache> dirs;
  std::list<std::string> lru;  // most recently used first
  std::map<std::string, PathWatch> watches;
  std::unordered_map<int, std::vector<std::string>> pathsOfWd;
  std::map<std::string, Answers> answers;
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
  c.answers.clear();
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

// Watches hostDir itself; false (holding nothing) where inotify cannot report every
// change that matters. Its ancestors are not watched: a first watch on a directory costs
// the kernel a walk over every name it remembers there (thousands in a busy /tmp), and
// whether the path still leads to hostDir is checked against its inode on each use.
bool HoldPath(CacheState& c, const std::string& hostDir) {
  int fd = NotifyFd(c);
  if (fd < 0) return false;
  auto it = c.watches.find(hostDir);
  if (it != c.watches.end()) {
    if (it->second.wd < 0) return false;
    ++it->second.refs;
    return true;
  }
  // IN_DONT_FOLLOW with IN_ONLYDIR refuses a symbolic link: a change of where it points
  // would go unreported.
  int wd = inotify_add_watch(fd, hostDir.c_str(), kWatchMask);
  if (wd < 0 || !Watchable(hostDir)) {
    if (wd >= 0 && c.pathsOfWd.find(wd) == c.pathsOfWd.end()) inotify_rm_watch(fd, wd);
    return false;
  }
  c.watches[hostDir] = PathWatch{wd, 1};
  c.pathsOfWd[wd].push_back(hostDir);
  return true;
}

void EraseDir(CacheState& c, std::map<std::string, DirCache>::iterator it) {
  if (it->second.watched) ReleasePath(c, it->first);
  c.lru.erase(it->second.lruAt);
  c.dirs.erase(it);
}

bool UnderOrAt(const std::string& key, const std::string& path) {
  return key.compare(0, path.size(), path) == 0 &&
         (key.size() == path.size() || key[path.size()] == '/');
}

// Drops the listings of path and of everything below it.
void DropTree(CacheState& c, const std::string& path) {
  if (path == "/") {
    while (!c.dirs.empty()) EraseDir(c, c.dirs.begin());
    c.answers.clear();
    return;
  }
  for (auto it = c.answers.lower_bound(path);
       it != c.answers.end() && UnderOrAt(it->first, path);) {
    it = c.answers.erase(it);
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

// A directory everyone writes into for a moment (/tmp, /var/tmp): other programs' files
// come and go there all the time, and a first watch on it costs the kernel a walk over
// every name it remembers there. Its listing is checked by its times instead.
bool SharedScratch(const struct stat& st) {
  return (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
}

// The clock the kernel stamps file times from: read before a directory's stat, for
// Settled.
timespec FileClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Whether the directory's last change (st) lies in an earlier tick of the file system's
// clock than before, read (FileClockNow) before st was taken. A change made after that
// then gets a later time (the kernel stamps from the same coarse clock, or a finer one
// that is never behind it), so a listing read after st stays valid while the times do.
bool Settled(const struct stat& st, const timespec& before) {
  const auto ns = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  // A file system that keeps coarser times (exFAT 10 ms, FAT two seconds) gives a later
  // change within the same grain the same times: the grain the times show must pass too.
  int64_t grain = 0;
  if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) {
    grain = 2'000'000'000;
  } else {
    for (int64_t unit = 10;
         unit <= 100'000'000 && st.st_mtim.tv_nsec % unit == 0 && st.st_ctim.tv_nsec % unit == 0;
         unit *= 10) {
      grain = unit;
    }
  }
  return std::max(ns(st.st_mtim), ns(st.st_ctim)) + grain < ns(before);
}

bool SameStamp(const Answers& a, const struct stat& st) {
  return a.dev == st.st_dev && a.ino == st.st_ino && SameTime(a.mtime, st.st_mtim) &&
         SameTime(a.ctime, st.st_ctim);
}

// Calls each(name, type) for every entry of hostDir; false when it cannot be read to its
// end. getdents64 on a plain descriptor: opendir would add an fstat and a large buffer.
template <typename Each>
bool ForEachEntry(const std::string& hostDir, Each each) {
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char buffer[32768];
  ssize_t n = 0;
  while ((n = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      each(std::string_view(d->d_name), d->d_type);
    }
  }
  close(fd);
  return n == 0;
}

// The host names in hostDir that fold to key (an upper-case DOS name), in byte order:
// one pass over the directory that keeps only those.
bool ReadVariants(const std::string& hostDir, std::string_view key, Answer& answer) {
  answer.key = key;
  answer.variants.clear();
  answer.directories.clear();
  std::string dosName;
  // Every spelling that folds to key is as long on the host: the letters DOS upper-cases
  // keep their UTF-8 length (ASCII, and CP437's pairs all from U+00C0 to U+00FF).
  const size_t length = DosToHost(key).size();
  const bool read = ForEachEntry(hostDir, [&](std::string_view name, unsigned char type) {
    if (name.size() != length || !FoldsTo(name, key) || !HostToDos(name, dosName) ||
        !IsValidName(dosName)) {
      return;
    }
    answer.variants.emplace_back(name);
    if (type == DT_DIR) answer.directories.emplace(name);
  });
  if (!read) return false;
  std::sort(answer.variants.begin(), answer.variants.end());
  return true;
}

// The one of the names folding alike that DOS sees (as FindEntry picks it).
bool Pick(const std::vector<std::string>& variants, std::string_view spelled,
          std::string& hostName) {
  if (variants.empty()) return false;
  auto exact = std::find(variants.begin(), variants.end(), spelled);
  hostName = exact != variants.end() ? *exact : variants.front();
  return true;
}

// The answers kept for hostDir while they are valid, else null (invalid ones dropped;
// that the directory was asked of stays known).
Answers* ValidAnswers(CacheState& c, const std::string& hostDir, const struct stat* seen) {
  auto it = c.answers.find(hostDir);
  if (it == c.answers.end() || it->second.found.empty()) return nullptr;
  struct stat st {};
  if (seen != nullptr) st = *seen;
  if ((seen == nullptr && stat(hostDir.c_str(), &st) != 0) || !SameStamp(it->second, st)) {
    it->second.found.clear();
    return nullptr;
  }
  return &it->second;
}

// The valid cached listing of hostDir, else null (an invalid one is dropped).
// seen: hostDir's stat taken just now by the caller, else null.
DirCache* Validated(CacheState& c, const std::string& hostDir, bool drain = true,
                    const struct stat* seen = nullptr) {
  if (drain) Drain(c);
  auto it = c.dirs.find(hostDir);
  if (it == c.dirs.end()) return nullptr;
  DirCache& d = it->second;
  // A watched directory reports its own changes; the path may still lead elsewhere now
  // (a rename further up), which its inode shows.
  struct stat st {};
  if (seen != nullptr) {
    st = *seen;
  } else if (stat(hostDir.c_str(), &st) != 0) {
    EraseDir(c, it);
    return nullptr;
  }
  if (d.dev != st.st_dev || d.ino != st.st_ino ||
      (!d.watched &&
       (!d.settled || !SameTime(d.mtime, st.st_mtim) || !SameTime(d.ctime, st.st_ctim)))) {
    EraseDir(c, it);
    return nullptr;
  }
  c.lru.splice(c.lru.begin(), c.lru, d.lruAt);
  return &d;
}

}  // namespace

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

// Answers from hostDir's valid cached listing without touching the host.
CacheAnswer LookupCached(const std::string& hostDir, std::string_view dosName,
                         std::string_view spelled, std::string& hostName, bool& isDir,
                         const struct stat* seen) {
  CacheState& c = Cache();
  DirCache* d = Validated(c, hostDir, false, seen);
  if (d == nullptr) {
    Answers* a = ValidAnswers(c, hostDir, seen);
    if (a == nullptr) return CacheAnswer::kNoListing;
    const std::string key = UpperDos(dosName);
    for (const Answer& answer : a->found) {
      if (answer.key != key) continue;
      if (!Pick(answer.variants, spelled, hostName)) return CacheAnswer::kAbsent;
      isDir = answer.directories.count(hostName) != 0;
      return CacheAnswer::kPresent;
    }
    return CacheAnswer::kNoListing;
  }
  const DirEntryName* e = FindEntry(d->entries, UpperDos(dosName), spelled);
  if (e == nullptr) return CacheAnswer::kAbsent;
  hostName = e->host;
  isDir = d->watched && e->type == DT_DIR;
  return CacheAnswer::kPresent;
}

bool ReadNames(const std::string& hostDir, std::vector<DirEntryName>& out) {
  out.clear();
  std::string dosName;
  const bool read = ForEachEntry(hostDir, [&](std::string_view name, unsigned char type) {
    if (name == "." || name == "..") return;
    if (!HostToDos(name, dosName) || !IsValidName(dosName)) return;
    out.push_back({UpperDos(dosName), std::string(name), type});
  });
  if (!read) return false;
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
  c.answers.erase(hostDir);
  DirCache fresh;
  // The watches come first: a change made while the directory is read is then
  // reported, and replaying it on the listing is harmless.
  const timespec before = FileClockNow();
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  fresh.watched = !SharedScratch(st) && HoldPath(c, hostDir);
  if (fresh.watched && (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    ReleasePath(c, hostDir);
    return nullptr;
  }
  fresh.dev = st.st_dev;
  fresh.ino = st.st_ino;
  fresh.mtime = st.st_mtim;
  fresh.ctime = st.st_ctim;
  fresh.settled = Settled(st, before);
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

bool LookupListed(const std::string& hostDir, std::string_view dosName, std::string_view spelled,
                  std::string& hostName) {
  CacheState& c = Cache();
  const std::string key = UpperDos(dosName);
  const timespec before = FileClockNow();
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto kept = c.answers.find(hostDir);
  const bool askedBefore = kept != c.answers.end();
  const bool current = askedBefore && !kept->second.found.empty() && SameStamp(kept->second, st);
  // The first name looked up in a directory is read for alone. A second one gets a
  // listing, watched where it can be; in a shared scratch directory only while the
  // directory stays as it was, as its listing is checked by the times alone. A directory
  // handed over gets its listing at once: its names are what the program works with.
  const bool listNow = !SharedScratch(st) && IsHandedOver(hostDir);
  if (!listNow && (!askedBefore || (SharedScratch(st) && !current))) {
    Answer answer;
    if (!ReadVariants(hostDir, key, answer)) return false;
    const bool found = Pick(answer.variants, spelled, hostName);
    if (c.answers.size() >= kMaxAnswered && !askedBefore) c.answers.clear();
    Answers& a = c.answers[hostDir];
    a.found.clear();
    // Read too soon after a change, the answer is used once only (as a listing is).
    if (Settled(st, before)) {
      a.dev = st.st_dev;
      a.ino = st.st_ino;
      a.mtime = st.st_mtim;
      a.ctime = st.st_ctim;
      a.found.push_back(std::move(answer));
    }
    return found;
  }
  const std::vector<DirEntryName>* list = Listing(hostDir);
  if (list == nullptr) return false;
  const DirEntryName* e = FindEntry(*list, key, spelled);
  if (e == nullptr) return false;
  hostName = e->host;
  return true;
}

void TakeInChanges() {
  Drain(Cache());
}

void Forget(const std::string& hostDir) {
  DropTree(Cache(), hostDir);
}

void Noted(const std::string& hostDir, const std::string& hostName, bool present) {
  CacheState& c = Cache();
  if (auto kept = c.answers.find(hostDir); kept != c.answers.end()) kept->second.found.clear();
  auto found = c.dirs.find(hostDir);
  if (found == c.dirs.end()) return;
  DirCache& d = found->second;
  // A watched listing learns of the change from its event.
  if (d.watched) return;
  const timespec before = FileClockNow();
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
  d.settled = Settled(st, before);
}

void ForgetAll() {
  DropTree(Cache(), "/");
}

}  // namespace platform::dos::detail
