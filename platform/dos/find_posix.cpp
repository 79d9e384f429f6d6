// Find first / find next (4Eh / 4Fh). Find first takes a snapshot of the names in the
// directory that match the pattern (in DOS name order, with "." and ".." first in a
// subdirectory), from the cached listing, or for a small uncached directory from one
// read of it; find next stats candidates one at a time and applies the attribute mask,
// so that a caller stopping at the first hit pays for one.
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "platform/dos/critical_error_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace platform {

struct DosSearchState {
  std::string hostDir;
  std::vector<dos::detail::DirEntryName> names;  // "." and ".." carry host "." and ".."
  size_t next = 0;
  uint8_t mask = 0;
  bool readOnly = false;  // the interpreter's drive
};

namespace dos {
namespace {

constexpr uint8_t kMaskBits = attr::kHidden | attr::kSystem | attr::kDirectory;

// True the first time a large directory is searched without a cached listing (its
// names are read for that search alone), false from the second time on.
bool SearchedOnce(const std::string& hostDir) {
  static std::set<std::string> seen;
  constexpr std::size_t kRemembered = 64;
  if (seen.erase(hostDir) != 0) return false;
  if (seen.size() >= kRemembered) seen.clear();
  seen.insert(hostDir);
  return true;
}

uint16_t Advance(DosSearchState& s, DosFindData& dta) {
  while (s.next < s.names.size()) {
    const detail::DirEntryName& e = s.names[s.next++];
    std::string host =
        e.host == "."    ? s.hostDir
        : e.host == ".." ? s.hostDir.substr(0, s.hostDir.rfind('/') == 0 ? 1 : s.hostDir.rfind('/'))
                         : (s.hostDir == "/" ? "" : s.hostDir) + "/" + e.host;
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) continue;  // gone since the snapshot, or dangling
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    uint8_t attributes = detail::AttributesOf(host, st);
    if (s.readOnly) attributes |= attr::kReadOnly;
    if ((attributes & kMaskBits & ~s.mask) != 0) continue;
    dta.attributes = attributes;
    detail::PackTimeOf(st.st_mtim.tv_sec, dta.date, dta.time);
    dta.size = S_ISDIR(st.st_mode)         ? 0
               : st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu
                                           : static_cast<uint32_t>(st.st_size);
    dta.name = e.dos;
    return kDosOk;
  }
  return kDosNoMoreFiles;
}

// The search's snapshot of candidate names. none receives the code for "nothing found"
// (18 with wildcards, 2 without).
uint16_t StartSearch(std::string_view pattern, uint8_t attrMask,
                     std::shared_ptr<DosSearchState>& search, uint16_t& none) {
  // Reused: a search per directory of a long list should not allocate per call.
  static detail::Resolved r;
  uint16_t error = detail::Resolve(pattern, detail::Leaf::kPattern, r);
  if (error != kDosOk) return error;
  if (r.leaf.empty()) return kDosPathNotFound;
  bool wild = detail::HasWildcards(r.leaf);
  none = wild ? kDosNoMoreFiles : kDosFileNotFound;
  if (attrMask == attr::kVolume || r.device >= 0) return none;
  auto s = std::make_shared<DosSearchState>();
  s->hostDir = r.hostDir;
  s->mask = attrMask;
  s->readOnly = r.readOnly;
  std::string fcb = detail::FcbForm(r.leaf);
  if (!r.dirs.empty() && (attrMask & attr::kDirectory) != 0) {
    for (const char* dot : {".", ".."}) {
      if (detail::FcbMatch(fcb, detail::FcbForm(dot))) s->names.push_back({dot, dot, DT_DIR});
    }
  }
  if (wild && r.readOnly) {
    // Z: shows its interpreter and nothing else of the directory that holds it.
    detail::Resolved one;
    if (detail::Resolve(std::string("Z:\\") + std::string(detail::kInterpreterName),
                        detail::Leaf::kName, one) == kDosOk &&
        one.leafExists && detail::FcbMatch(fcb, detail::FcbForm(detail::kInterpreterName))) {
      s->names.push_back({std::string(detail::kInterpreterName), one.leafHost, DT_REG});
    }
  } else if (wild) {
    const std::vector<detail::DirEntryName>* list = detail::CachedListing(r.hostDir, r.fresh);
    std::vector<detail::DirEntryName> read;
    if (list == nullptr) {
      if (!detail::ReadNames(r.hostDir, read)) return kDosPathNotFound;
      list = &read;
      // A large directory searched a second time is likely searched again: keep its
      // listing then. A one-off search (a tool's one listing) reads it once.
      if (read.size() >= detail::kListingWorthCaching && !SearchedOnce(r.hostDir)) {
        if (const auto* cached = detail::Listing(r.hostDir)) list = cached;
      }
    }
    const std::string* previous = nullptr;
    for (const detail::DirEntryName& e : *list) {
      // Of host names that fold alike, the first stands for them all.
      if (previous != nullptr && *previous == e.dos) continue;
      previous = &e.dos;
      if (detail::FcbMatch(fcb, detail::FcbForm(e.dos))) s->names.push_back(e);
    }
  } else if (r.leafExists && r.readOnly) {
    // Z:'s one file is COMMAND.COM, whatever the host file standing in for it is called.
    s->names.push_back({std::string(detail::kInterpreterName), r.leafHost, DT_REG});
  } else if (r.leafExists) {
    std::string dosName;
    // A host name that is no 8.3 name can be opened by its name but is never listed.
    if (detail::HostToDos(r.leafHost, dosName) && IsValidName(dosName)) {
      s->names.push_back({detail::UpperDos(dosName), r.leafHost, DT_UNKNOWN});
    }
  }
  search = std::move(s);
  return kDosOk;
}

}  // namespace

uint16_t FindFirst(std::string_view pattern, uint8_t attrMask, DosFindData& dta) {
  if (const uint16_t error = detail::DriveAnswers(); error != kDosOk) return error;
  dta.search.reset();
  std::shared_ptr<DosSearchState> s;
  uint16_t none = kDosFileNotFound;
  uint16_t error = StartSearch(pattern, attrMask, s, none);
  if (error != kDosOk) return error;
  if (Advance(*s, dta) != kDosOk) return none;
  dta.search = std::move(s);
  return kDosOk;
}

uint16_t FindNames(std::string_view pattern, uint8_t attrMask, std::vector<DosFoundName>& found) {
  found.clear();
  std::shared_ptr<DosSearchState> s;
  uint16_t none = kDosFileNotFound;
  uint16_t error = StartSearch(pattern, attrMask, s, none);
  if (error != kDosOk) return error;
  // With hidden and system searched for, only the kind of entry decides, and the
  // directory's own entry tells that: no stat and no attribute read per name.
  const bool kindDecides =
      (s->mask & (attr::kHidden | attr::kSystem)) == (attr::kHidden | attr::kSystem);
  const bool directories = (s->mask & attr::kDirectory) != 0;
  while (s->next < s->names.size()) {
    const detail::DirEntryName& e = s->names[s->next];
    if (kindDecides && (e.type == DT_DIR || e.type == DT_REG)) {
      ++s->next;
      if (e.type == DT_DIR && !directories) continue;
      found.push_back({e.dos, e.type == DT_DIR});
      continue;
    }
    DosFindData dta;
    if (Advance(*s, dta) != kDosOk) break;
    found.push_back({dta.name, (dta.attributes & attr::kDirectory) != 0});
  }
  return found.empty() ? none : uint16_t{kDosOk};
}

uint16_t FindNext(DosFindData& dta) {
  if (!dta.search) return kDosNoMoreFiles;
  uint16_t error = Advance(*dta.search, dta);
  if (error != kDosOk) dta.search.reset();
  return error;
}

}  // namespace dos
}  // namespace platform
