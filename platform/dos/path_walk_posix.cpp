// The walk from a DOS path to a host path: each component is found case-insensitively, in
// the directory's cached case-folded listing when there is a valid one, else by its own
// spelling (one lstat), else in a listing built for it. Drive Z: holds the interpreter.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace detail {
namespace {

// The host spellings learnt from directories handed over: (host directory, upper-case
// DOS name) to the host name there.
using KnownKey = std::pair<std::string, std::string>;
std::map<KnownKey, std::string>& Known() {
  static std::map<KnownKey, std::string> known;
  return known;
}

// Bounds what a long search list can add.
constexpr size_t kMaxKnown = 256;

// The directories handed over themselves: their own names are asked for again and again.
std::set<std::string>& HandedOverDirs() {
  static std::set<std::string> dirs;
  return dirs;
}

// The spelling kept for dosName in hostDir, when it still names an entry there.
bool LookupKnown(const std::string& hostDir, std::string_view dosName, std::string& hostName,
                 bool& isDir) {
  const auto& known = Known();
  if (known.empty()) return false;
  auto it = known.find(KnownKey(hostDir, UpperDos(dosName)));
  if (it == known.end()) return false;
  std::string path;
  path.reserve(hostDir.size() + 1 + it->second.size());
  path.append(hostDir == "/" ? "" : hostDir).append("/").append(it->second);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  hostName = it->second;
  isDir = S_ISDIR(st.st_mode);
  return true;
}

// The directory part of a path walked by known spellings alone, from out.hostDir: one
// stat of where they lead instead of a lookup of each name. It stands for the walk name
// by name, as each name's known spelling answers for it whenever the whole path leads
// to a directory. False (out as it was) where a name has none or the path leads nowhere.
bool WalkKnown(std::string_view dirPart, Resolved& out, struct stat& st) {
  const auto& known = Known();
  if (known.empty() || dirPart.empty()) return false;
  std::string host = out.hostDir;
  const size_t depth = out.dirs.size();
  const auto giveUp = [&out, depth] {
    out.dirs.resize(depth);
    return false;
  };
  while (!dirPart.empty()) {
    const size_t j = dirPart.find_first_of("\\/");
    const std::string_view part = dirPart.substr(0, j);
    dirPart.remove_prefix(j == std::string_view::npos ? dirPart.size() : j + 1);
    if (part == ".") continue;
    const std::string_view name = WithoutTrailingDot(part);
    if (part.empty() || part == ".." || !IsValidName(name) || DeviceIndex(name) >= 0) {
      return giveUp();
    }
    auto it = known.find(KnownKey(host, UpperDos(name)));
    if (it == known.end()) return giveUp();
    if (host != "/") host += '/';
    host += it->second;
    out.dirs.push_back(it->second);
  }
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return giveUp();
  out.hostDir = std::move(host);
  out.fresh = true;
  return true;
}

// Fills hostName when dosName names an entry of hostDir; isDir when that entry is
// known to be a directory (not a link to one) without a further stat. seen: hostDir's
// stat taken on this walk, else null.
bool Lookup(const std::string& hostDir, std::string_view dosName, std::string& hostName,
            bool& isDir, const struct stat* seen = nullptr) {
  isDir = false;
  if (LookupKnown(hostDir, dosName, hostName, isDir)) return true;
  std::string spelled = DosToHost(dosName);
  switch (LookupCached(hostDir, dosName, spelled, hostName, isDir, seen)) {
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
  return LookupListed(hostDir, dosName, spelled, hostName);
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

}  // namespace

bool KnowSpellings(std::string_view hostPath, bool withLast) {
  if (hostPath.empty() || hostPath.front() != '/') return false;
  std::vector<std::string_view> parts;
  for (size_t i = 1; i <= hostPath.size();) {
    size_t j = hostPath.find('/', i);
    if (j == std::string_view::npos) j = hostPath.size();
    const std::string_view part = hostPath.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (!withLast && !parts.empty()) parts.pop_back();
  auto& known = Known();
  std::vector<std::pair<KnownKey, std::string_view>> learnt;
  std::string dir = "/";
  std::string dosName;
  for (const std::string_view part : parts) {
    // Names that are no 8.3 names are found by their host spelling already.
    if (HostToDos(part, dosName) && IsValidName(dosName)) {
      KnownKey key(dir, UpperDos(dosName));
      auto it = known.find(key);
      if (it != known.end() && it->second != part) return false;
      if (it == known.end()) learnt.emplace_back(std::move(key), part);
    }
    if (dir.size() > 1) dir += '/';
    dir += part;
  }
  for (auto& [key, part] : learnt) {
    if (known.size() >= kMaxKnown) break;
    known.emplace(std::move(key), std::string(part));
  }
  if (withLast && HandedOverDirs().size() < kMaxKnown) HandedOverDirs().insert(dir);
  return true;
}

bool IsHandedOver(const std::string& hostDir) {
  const auto& dirs = HandedOverDirs();
  return !dirs.empty() && dirs.count(hostDir) != 0;
}

void ForgetSpellings() {
  Known().clear();
  HandedOverDirs().clear();
}

std::string HostOf(const Resolved& r) {
  if (r.leaf.empty()) return r.hostDir;
  return (r.hostDir == "/" ? "" : r.hostDir) + "/" + r.leafHost;
}

namespace {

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
  TakeInChanges();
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
  struct stat walked {};
  bool checked = WalkKnown(dirPart, out, walked);
  // The walk's stat of the directory stands for the leaf's look-up's own.
  const bool seen = checked;
  if (checked) dirPart = {};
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
  out.leafExists = Lookup(out.hostDir, leaf, out.leafHost, isDir, seen ? &walked : nullptr);
  if (!out.leafExists) out.leafHost = DosToHost(leaf);
  return kDosOk;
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

}  // namespace platform::dos
