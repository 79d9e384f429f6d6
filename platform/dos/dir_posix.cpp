// Directory and name services of the DOS view: make, remove and change directory,
// current drive and directory, delete, attributes, rename; and the translation of host
// facts (errno, mode bits, user.DOSATTRIB, mtime) into DOS terms.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos/critical_error_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_reason.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace detail {
namespace {

// Carries out the DOS directory and name calls on the host's file system. Calls that take a path
// resolve it, refuse what DOS would refuse though the host might not, make the host call and turn
// its errno into a DOS code. Those that change a directory's contents report it through Noted or
// Forget, and only after the host call succeeded. A current directory is kept for each drive,
// while the host process has just one, which follows the current drive's.
struct ErrnoMap {
  int error;
  uint16_t dos;
};
constexpr std::array<ErrnoMap, 16> kErrnoMap = {{
    {ENOTDIR, kDosPathNotFound},
    {ELOOP, kDosPathNotFound},
    {ENAMETOOLONG, kDosPathNotFound},
    {EACCES, kDosAccessDenied},
    {EPERM, kDosAccessDenied},
    {EROFS, kDosAccessDenied},
    {EISDIR, kDosAccessDenied},
    {ENOTEMPTY, kDosAccessDenied},
    {ETXTBSY, kDosAccessDenied},
    {EBUSY, kDosAccessDenied},
    {EMFILE, kDosTooManyOpenFiles},
    {ENFILE, kDosTooManyOpenFiles},
    {EBADF, kDosInvalidHandle},
    {ENOMEM, kDosInsufficientMemory},
    {EXDEV, kDosNotSameDevice},
    {EEXIST, kDosFileExists},
}};

}  // namespace

// The raw errno is kept first, because several host errors fold into one DOS code. ENOENT is not
// in the table since its meaning depends on the call: missing lets a directory call report a lost
// path where a file call reports a lost file. What no row covers becomes a general failure.
uint16_t ErrnoToDos(int error, uint16_t missing) {
  KeepHostReason(error);
  if (error == ENOENT) return missing;
  if (error == ENOSPC || error == EDQUOT) return kDosDiskFull;
  for (const ErrnoMap& m : kErrnoMap) {
    if (m.error == error) return m.dos;
  }
  return kDosGeneralFailure;
}

uint8_t AttributesOf(const std::string& hostPath, const struct stat& st) {
  uint8_t attributes = S_ISDIR(st.st_mode) ? attr::kDirectory : attr::kArchive;
  // Only the owner's write bit counts: mode 0464 is read-only, 0644 is not.
  if ((st.st_mode & S_IWUSR) == 0) attributes |= attr::kReadOnly;
  char value[32] = {};
  // One byte is held back for the NUL, which a stored attribute need not carry. A value longer
  // than 31 bytes makes the call fail, n is -1 and no bits are added.
  ssize_t n = getxattr(hostPath.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (n > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    value[n] = '\0';
    unsigned long bits = std::strtoul(value + 2, nullptr, 16);
    // Hidden and system are the only bits taken from the stored value; read-only and archive or
    // directory come from the mode. "0x23" therefore adds hidden alone.
    attributes |= static_cast<uint8_t>(bits & (attr::kHidden | attr::kSystem));
  }
  return attributes;
}

void PackTimeOf(int64_t seconds, uint16_t& date, uint16_t& time) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // tm_year counts from 1900, so 80 is 1980, the first year a DOS date can hold, and 207 is 2107,
  // the last. Times outside are moved to the nearest end.
  if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
    date = PackDate(1980, 1, 1);
    time = 0;
    return;
  }
  if (local.tm_year > 207) {
    date = PackDate(2107, 12, 31);
    // DOS stores seconds in steps of two, so 58 is the last value of a minute.
    time = PackTime(23, 59, 58);
    return;
  }
  date = PackDate(static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  time = PackTime(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec));
}

}  // namespace detail

using detail::Leaf;
using detail::Resolved;

uint16_t MakeDirectory(std::string_view path) {
  Resolved r;
  uint16_t error = detail::Resolve(path, Leaf::kName, r);
  if (error != kDosOk) return kDosPathNotFound;
  if (r.leaf.empty() || r.device >= 0 || r.leafExists || r.readOnly) return kDosAccessDenied;
  std::string host = detail::HostOf(r);
  // The kernel takes the umask off: 0750 under 022, 0700 under 077.
  if (mkdir(host.c_str(), 0770) != 0) {
    // Something took the name after Resolve looked. It gets the same answer as an existing leaf
    // above, where the table would say that the file exists.
    return errno == EEXIST ? uint16_t{kDosAccessDenied}
                           : detail::ErrnoToDos(errno, kDosPathNotFound);
  }
  detail::Noted(r.hostDir, r.leafHost, true);
  return kDosOk;
}

uint16_t RemoveDirectory(std::string_view path) {
  Resolved r;
  uint16_t error = detail::Resolve(path, Leaf::kName, r);
  if (error != kDosOk) return kDosPathNotFound;
  if (r.device >= 0) return kDosPathNotFound;
  if (!r.leaf.empty() && !r.leafExists) return kDosPathNotFound;
  if (r.readOnly) return kDosAccessDenied;
  std::string host = detail::HostOf(r);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  // Every mapped drive is checked, not just the current one, and by host path, so a directory
  // reached through two drives is caught as well. This runs before the root test: a root that is
  // some drive's current directory is reported as current.
  for (char d = 'A'; d <= 'Z'; ++d) {
    if (detail::DriveMapped(d) && detail::JoinHost(d, detail::CurrentDirs(d)) == host) {
      return kDosCurrentDirectory;
    }
  }
  if (r.leaf.empty() && r.dirs.empty()) return kDosAccessDenied;  // a drive's root
  if (rmdir(host.c_str()) != 0) {
    // POSIX lets rmdir report a directory with entries as EEXIST or ENOTEMPTY; both have to come
    // out as access denied.
    return errno == EEXIST ? uint16_t{kDosAccessDenied}
                           : detail::ErrnoToDos(errno, kDosPathNotFound);
  }
  detail::Forget(host);
  if (!r.leaf.empty()) detail::Noted(r.hostDir, r.leafHost, false);
  return kDosOk;
}

uint16_t ChangeDirectory(std::string_view path) {
  if (const uint16_t error = detail::DriveAnswers(); error != kDosOk) return error;
  Resolved r;
  uint16_t error = detail::Resolve(path, Leaf::kName, r);
  if (error != kDosOk || r.device >= 0) return kDosPathNotFound;
  std::vector<std::string> dirs = r.dirs;
  // An empty leaf means that the path ended in the directories already resolved, as for a drive's
  // root, and dirs is then complete.
  if (!r.leaf.empty()) {
    if (!r.leafExists) return kDosPathNotFound;
    struct stat st {};
    if (stat(detail::HostOf(r).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return kDosPathNotFound;
    }
    dirs.push_back(r.leafHost);
  }
  if (r.drive == detail::CurrentDriveLetter()) {
    // Children and host-relative paths follow the current directory of the current drive.
    if (chdir(detail::JoinHost(r.drive, dirs).c_str()) != 0) {
      return detail::ErrnoToDos(errno, kDosPathNotFound);
    }
  }
  // Recorded only after chdir worked, so a failure leaves the DOS and the host side as they were.
  // For another drive only the record changes; SetCurrentDrive enters the directory later.
  detail::SetCurrentDirs(r.drive, std::move(dirs));
  return kDosOk;
}

uint8_t CurrentDrive() {
  return static_cast<uint8_t>(detail::CurrentDriveLetter() - 'A');
}

uint16_t SetCurrentDrive(uint8_t drive) {
  char letter = static_cast<char>('A' + drive);
  if (drive >= 26 || !detail::DriveMapped(letter)) return kDosInvalidDrive;
  // A directory that vanished meanwhile leaves the host where it was; DOS has no error here.
  if (chdir(detail::JoinHost(letter, detail::CurrentDirs(letter)).c_str()) != 0) {
    // The stored directory cannot be entered, so the drive falls back to its root. If that fails
    // too, the current drive letter stays as it was.
    detail::SetCurrentDirs(letter, {});
    if (chdir(detail::JoinHost(letter, {}).c_str()) != 0) return kDosInvalidDrive;
  }
  detail::SetCurrentDriveLetter(letter);
  return kDosOk;
}

uint16_t CurrentDirectory(uint8_t drive, std::string& directory) {
  if (const uint16_t error = detail::DriveAnswers(); error != kDosOk) return error;
  // Zero is the current drive, 1 is A: and 26 is Z:. Larger numbers give a character past Z, which
  // is why both tests below look at the number first.
  char letter = drive == 0 ? detail::CurrentDriveLetter() : static_cast<char>('A' + drive - 1);
  if (drive <= 26 && detail::InterpreterDrive(letter)) {
    directory.clear();
    return kDosOk;
  }
  if (drive > 26 || !detail::DriveMapped(letter)) return kDosInvalidDrive;
  std::string out;
  std::string dosName;
  for (const std::string& d : detail::CurrentDirs(letter)) {
    if (!out.empty()) out += '\\';
    // A name without a DOS form is shown as the host spells it, in capitals. The result has no
    // drive and no leading backslash, so a root gives an empty string.
    out += detail::HostToDos(d, dosName) ? detail::UpperDos(dosName) : detail::UpperDos(d);
  }
  directory = out;
  return kDosOk;
}

uint16_t Delete(std::string_view path) {
  Resolved r;
  uint16_t error = detail::Resolve(path, Leaf::kName, r);
  if (error != kDosOk) return error;
  if (r.device >= 0) return kDosAccessDenied;
  if (r.leaf.empty()) return kDosFileNotFound;
  if (!r.leafExists) return kDosFileNotFound;
  if (r.readOnly) return kDosAccessDenied;
  std::string host = detail::HostOf(r);
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link to a directory can be deleted like a file and
  // its target stays.
  if (lstat(host.c_str(), &st) != 0) return detail::ErrnoToDos(errno);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  // DOS keeps read-only files from deletion; the host would not.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return kDosAccessDenied;
  if (unlink(host.c_str()) != 0) return detail::ErrnoToDos(errno);
  detail::Noted(r.hostDir, r.leafHost, false);
  return kDosOk;
}

uint16_t GetAttributes(std::string_view path, uint8_t& attributes) {
  if (const uint16_t error = detail::DriveAnswers(); error != kDosOk) return error;
  Resolved r;
  uint16_t error = detail::Resolve(path, Leaf::kName, r);
  if (error != kDosOk) return error;
  if (r.device >= 0) {
    attributes = 0;
    return kDosOk;
  }
  if (r.leaf.empty() && r.dirs.empty()) return kDosPathNotFound;  // a drive's root
  if (!r.leaf.empty() && !r.leafExists) return kDosFileNotFound;
  std::string host = detail::HostOf(r);
  struct stat st {};
  // stat follows links, unlike the lstat in Delete: the attributes are the target's, and a link to
  // nothing counts as a missing file.
  if (stat(host.c_str(), &st) != 0) return kDosFileNotFound;
  attributes = detail::AttributesOf(host, st);
  if (r.readOnly) attributes |= attr::kReadOnly;
  return kDosOk;
}

uint16_t Rename(std::string_view from, std::string_view to) {
  Resolved a;
  uint16_t error = detail::Resolve(from, Leaf::kName, a);
  if (error != kDosOk) return error;
  Resolved b;
  error = detail::Resolve(to, Leaf::kName, b);
  if (error != kDosOk) return error == kDosFileNotFound ? uint16_t{kDosAccessDenied} : error;
  if (a.readOnly || b.readOnly) return kDosAccessDenied;
  if (a.drive != b.drive) return kDosNotSameDevice;
  if (a.device >= 0 || b.device >= 0 || a.leaf.empty() || b.leaf.empty()) {
    return kDosAccessDenied;
  }
  if (!a.leafExists) return kDosFileNotFound;
  if (b.leafExists) {
    // Only a change of letter case of the same entry is not a clash.
    if (detail::HostOf(a) != detail::HostOf(b)) return kDosAccessDenied;
  }
  std::string source = detail::HostOf(a);
  std::string target = detail::HostOf(b);
  // In a change of case both paths are the same existing entry, so the target must be rebuilt from
  // the name asked for, or the rename would do nothing. A hostDir of "/" is emptied to avoid a
  // double slash.
  if (b.leafExists) target = (b.hostDir == "/" ? "" : b.hostDir) + "/" + detail::DosToHost(b.leaf);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                b.leafExists ? 0 : RENAME_NOREPLACE) != 0) {
    // RENAME_NOREPLACE lets the kernel refuse a target that appeared after Resolve. EINVAL and
    // ENOSYS can mean that the flag or the call is not supported, so they lead on to the plain
    // rename.
    if (errno != EINVAL && errno != ENOSYS) {
      return errno == EEXIST ? uint16_t{kDosAccessDenied} : detail::ErrnoToDos(errno);
    }
    // File systems without RENAME_NOREPLACE: the clash was checked above.
    if (rename(source.c_str(), target.c_str()) != 0) return detail::ErrnoToDos(errno);
  }
  // The source may itself have been a directory, and both parents have changed entries, so all
  // three are forgotten.
  detail::Forget(source);
  detail::Forget(a.hostDir);
  detail::Forget(b.hostDir);
  return kDosOk;
}

}  // namespace platform::dos
