// Shared inner workings of the DOS view (not for the system): the drive map and
// current directories, name conversion between CP437 DOS names and UTF-8 host names,
// the per-directory lookup cache, attribute and time packing, errno translation.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos::detail {

// Where a DOS path leads: the existing host directory that holds the last component,
// and that component in host spelling (an existing entry's own spelling, else as the
// program spelled it).
struct Resolved {
  char drive = 'C';
  std::vector<std::string> dirs;  // host names of the directories below the drive root
  std::string hostDir;            // host path of that directory
  std::string leaf;               // last component as given (DOS bytes); "" names hostDir
  std::string leafHost;           // host spelling of leaf
  bool leafExists = false;
  int device = -1;        // index into the device table when leaf is a device
  bool fresh = false;     // the host's latest changes were taken in on the way
  bool readOnly = false;  // on the interpreter's drive: nothing there may change
};

enum class Leaf : uint8_t { kName, kPattern };

// Resolves path. Errors: 3 for an unmapped drive, a missing or non-directory parent or
// an invalid directory name; 2 for an invalid last name. With Leaf::kPattern the last
// component may hold wildcards and is not looked up.
uint16_t Resolve(std::string_view path, Leaf leafKind, Resolved& out);
// Host path of a resolved entry.
std::string HostOf(const Resolved& r);

// Name conversion. DosToHost never fails; HostToDos fails (false) for names with a
// character outside CP437 or not valid UTF-8.
std::string DosToHost(std::string_view dosName);
bool HostToDos(std::string_view hostName, std::string& dosName);
std::string UpperDos(std::string_view dosName);
// Whether hostName's DOS spelling, upper-cased, is key (an upper-case DOS name). It
// allocates nothing: a directory searched for one name pays little per entry. Every
// host name that folds to key is as long as DosToHost(key).
bool FoldsTo(std::string_view hostName, std::string_view key);
bool HasWildcards(std::string_view name);
// "FILE." is "FILE".
std::string_view WithoutTrailingDot(std::string_view name);
// 11-byte blank-padded FCB form of a name or pattern ("*" expands to "?").
std::string FcbForm(std::string_view name);
bool FcbMatch(const std::string& pattern, const std::string& name);

// Case-folded listing of a host directory: DOS name -> host name, sorted by DOS name
// then host name. Valid 8.3 names only. Two host names that fold alike are both kept;
// the first in byte order is the one DOS sees, unless a lookup spells the other exactly.
struct DirEntryName {
  std::string dos;   // upper-case DOS name
  std::string host;  // host spelling
  uint8_t type = 0;  // readdir's d_type (DT_UNKNOWN when the host did not say)
};
// The cached listing of hostDir, built when there is none. While inotify watches the
// directory, a cached listing is kept current from the change events (one non-blocking
// read per use) for as long as the path leads to the same inode; elsewhere (no inotify,
// network or pseudo file systems, a symbolic link, a shared scratch directory such as
// /tmp) it is valid while the directory's inode, mtime and ctime stay the same, and
// once only when it was read within a clock tick of its last change.
const std::vector<DirEntryName>* Listing(const std::string& hostDir);
// The cached listing of hostDir when one is valid; never builds one. justResolved:
// the caller's Resolve (its fresh flag set) has just taken in the host's changes.
const std::vector<DirEntryName>* CachedListing(const std::string& hostDir,
                                               bool justResolved = false);
// The entry DOS sees for key (an upper-case DOS name) in a sorted listing: the one
// spelled exactly as the program did when there is one, else the first host spelling.
const DirEntryName* FindEntry(const std::vector<DirEntryName>& list, const std::string& key,
                              std::string_view spelled);
// Applies the change events that have come in to the cached listings; a walk does it
// once, before its lookups.
void TakeInChanges();
// Looks dosName up in hostDir's valid cached listing (or answers kept) only, with the
// changes taken in by the last TakeInChanges. isDir is set when the entry is known to
// be a directory (not a link to one) without a further stat. seen: hostDir's stat as
// the caller took it just now (after that TakeInChanges), else null.
enum class CacheAnswer : uint8_t { kNoListing, kAbsent, kPresent };
CacheAnswer LookupCached(const std::string& hostDir, std::string_view dosName,
                         std::string_view spelled, std::string& hostName, bool& isDir,
                         const struct stat* seen = nullptr);
// Looks dosName up in hostDir where no valid cached answer (LookupCached) nor its own
// spelling did. The first name asked for in a directory is found by one read of it for
// that name alone, whose answer is kept while the directory's times stay the same; a
// second one builds the directory's listing (in a shared scratch directory, sticky and
// world-writable as /tmp, only while the times stay the same: there a first read for
// each name stays cheaper than a listing that its comings and goings make stale).
bool LookupListed(const std::string& hostDir, std::string_view dosName, std::string_view spelled,
                  std::string& hostName);
// A directory handed over as a host path tells the host spelling of each name on the way
// to it: that spelling answers for the name's DOS form while it exists, so the DOS form
// leads back to the directory even where another spelling of a name on the way folds
// alike (and no directory on the way is read to find it). withLast: hostPath's last name
// is a directory too, else only the ones above it count. False (nothing learnt) when a
// name on the way already stands for another spelling: the DOS form would lead there.
bool KnowSpellings(std::string_view hostPath, bool withLast);
void ForgetSpellings();
// Whether hostDir itself was handed over (KnowSpellings with its last name).
bool IsHandedOver(const std::string& hostDir);
// Reads hostDir's names without caching them (false when it cannot be opened).
bool ReadNames(const std::string& hostDir, std::vector<DirEntryName>& out);
// Below this many names a one-off search reads the directory itself rather than
// setting up a cached listing.
constexpr size_t kListingWorthCaching = 64;
// Drops the cached listings of hostDir and of every directory below it.
void Forget(const std::string& hostDir);
void ForgetAll();
// Our own change to hostDir: hostName now exists (or no longer does). Keeps a cached
// listing current without a rebuild, so that creating many files stays cheap.
void Noted(const std::string& hostDir, const std::string& hostName, bool present);

// Drive map.
bool DriveMapped(char drive);
// Z: when no VDOS_DRIVE_Z claims it: virtual and read-only, holding only COMMAND.COM,
// the interpreter built beside the running program.
bool InterpreterDrive(char drive);
constexpr std::string_view kInterpreterName = "COMMAND.COM";
std::string DriveRoot(char drive);  // host path without trailing "/" ("" for "/")
char CurrentDriveLetter();
const std::vector<std::string>& CurrentDirs(char drive);
void ResetPaths();
void SetCurrentDirs(char drive, std::vector<std::string> dirs);
void SetCurrentDriveLetter(char drive);
std::string JoinHost(char drive, const std::vector<std::string>& dirs);
// DOS form of an absolute or relative host path; keepCase keeps the host spelling.
// hostNames: a component that is no 8.3 name stays as the host spells it (for a search
// list), rather than failing.
bool DosFormOf(std::string_view hostPath, bool keepCase, std::string& dosPath,
               bool hostNames = false);
// Makes a host directory reachable by DOS names: when no drive names it in 8.3 names
// within DOS's path length, the first free letter from D: is mapped to it. False when no
// letter is free.
bool ReachDirectory(const std::string& hostDir);
std::string HandedOverDirectory(std::string_view text, std::size_t room);

// Device names: index into the table, -1 for none.
int DeviceIndex(std::string_view leaf);
constexpr int kDeviceNul = 0;
constexpr int kDeviceCon = 1;
std::string_view DeviceName(int index);

// Attributes of a host entry from its stat and user.DOSATTRIB.
uint8_t AttributesOf(const std::string& hostPath, const struct stat& st);
void PackTimeOf(int64_t seconds, uint16_t& date, uint16_t& time);
// errno to a DOS error; missing means what ENOENT stands for in the caller's context.
uint16_t ErrnoToDos(int error, uint16_t missing = 2);

void ResetFiles();
void ResetEnvironment();

// Drops a background lock wait of the handle (it is being closed or replaced).
void ForgetLockWait(uint16_t handle);

}  // namespace platform::dos::detail
