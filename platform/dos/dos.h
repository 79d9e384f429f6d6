// DOS file, directory and environment services (INT 21h) over the host file system.
//
// The system sees the host through a DOS view: drive letters (C: is the host root,
// VDOS_DRIVE_<L> maps more), "\" or "/" separated paths whose components are looked up
// case-insensitively (an exact host match first), and only entries whose host names are
// valid 8.3 DOS names. Every call returns a DOS error code (0 = success) the way the
// carry flag and AX would; results come back through out-parameters.
//
// Characters are code page 437 bytes. A DOS name byte above 7Fh stands for its CP437
// character, which is spelled in UTF-8 on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS error codes (INT 21h, AX after carry set).
enum DosError : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInsufficientMemory = 8,
  kDosInvalidAccessCode = 12,
  kDosInvalidData = 13,
  kDosInvalidDrive = 15,
  kDosCurrentDirectory = 16,
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
  kDosFileExists = 80,
};

// File attribute bits.
namespace attr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace attr

// Open modes (AL of function 3Dh): access in bits 0-2, sharing in bits 4-6.
namespace openmode {
constexpr uint8_t kRead = 0x00;
constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kDenyNone = 0x40;
}  // namespace openmode

enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

using DosHandle = uint16_t;
constexpr DosHandle kStdIn = 0;
constexpr DosHandle kStdOut = 1;
constexpr DosHandle kStdErr = 2;

struct DosSearchState;

// The disk transfer area of find first / find next.
struct DosFindData {
  uint8_t attributes = 0;
  uint16_t time = 0;  // packed: hour << 11 | minute << 5 | second / 2
  uint16_t date = 0;  // packed: (year - 1980) << 9 | month << 5 | day
  uint32_t size = 0;
  std::string name;  // 8.3, upper case as DOS shows it
  std::shared_ptr<DosSearchState> search;
};

// A name FindNames found.
struct DosFoundName {
  std::string name;  // 8.3, upper case as DOS shows it
  bool directory = false;
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t dayOfWeek = 0;  // 0 = Sunday
};

struct DosTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

namespace dos {

// 4Eh / 4Fh. Results: 0 found, 3 path not found (the directory is missing), 18 no more
// files (the directory exists but nothing, or nothing more, matched a wildcard pattern),
// 2 file not found (a pattern without wildcards named nothing). The attribute mask
// rules are DOS's: ordinary files always match; hidden, system and directory entries
// only when their bit is in the mask; a mask of 08h alone (volume label) finds nothing
// on the host, and the volume bit is ignored in any other mask. Entries come in host
// name order, "." and ".." first in a subdirectory.
uint16_t FindFirst(std::string_view pattern, uint8_t attrMask, DosFindData& dta);
uint16_t FindNext(DosFindData& dta);
// The names FindFirst and FindNext would find, each with whether it is a directory, for
// a program that wants a listing rather than dates and sizes: where the host's directory
// entry answers the attribute mask, the entry itself is not looked at. 0 when something
// was found, else what FindFirst would return.
uint16_t FindNames(std::string_view pattern, uint8_t attrMask, std::vector<DosFoundName>& found);

// 3Ch create (truncate), 5Ah create unique (dir ends with or without "\"; the full
// new name comes back in path), 5Bh create new (fails with 80 when it exists).
uint16_t Create(std::string_view path, uint8_t attributes, DosHandle& handle);
uint16_t CreateUnique(std::string_view dir, uint8_t attributes, std::string& path,
                      DosHandle& handle);
uint16_t CreateNew(std::string_view path, uint8_t attributes, DosHandle& handle);
// 3Dh with modes 00h, 01h, 02h and the sharing bits (42h).
uint16_t Open(std::string_view path, uint8_t mode, DosHandle& handle);
// Create and Open for a file of the program's own that others can reach (a list in the
// door directory, an error log): a symbolic link in the file's place is refused with 5
// (access denied) instead of being followed, so a planted link cannot send the writes
// to its target.
uint16_t CreateNoLink(std::string_view path, uint8_t attributes, DosHandle& handle);
uint16_t OpenNoLink(std::string_view path, uint8_t mode, DosHandle& handle);
uint16_t Close(DosHandle handle);
// 3Fh / 40h. Counts may exceed 64 KB here; a short read means end of file. A write of
// zero bytes truncates the file at the current position, as in DOS.
uint16_t Read(DosHandle handle, void* buffer, uint32_t count, uint32_t& done);
// A write that stores only part of count returns kDosOk with done < count, as DOS
// does; one that stores nothing because the disk is full returns kDosDiskFull.
uint16_t Write(DosHandle handle, const void* buffer, uint32_t count, uint32_t& done);
// 42h. A target before the start of the file or beyond 4 GB fails with 1 and leaves
// the position alone (DOS would wrap the 32-bit position and fail at the next read).
// On a device the position stays 0.
uint16_t Seek(DosHandle handle, int64_t offset, SeekOrigin origin, uint32_t& position);
// A seek and a read or write in one call, for a program that changes one record of a
// large file at a time, with the handle's position left where it was. Only files; the
// same 4 GB bound as Seek. A write of zero bytes does nothing.
uint16_t ReadAt(DosHandle handle, uint32_t offset, void* buffer, uint32_t count, uint32_t& done);
uint16_t WriteAt(DosHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                 uint32_t& done);
// 45h duplicate, 46h force duplicate (target is closed first when open).
uint16_t Duplicate(DosHandle handle, DosHandle& copy);
uint16_t ForceDuplicate(DosHandle handle, DosHandle target);
// 4400h: true when the handle is a character device (NUL, CON, COMn).
uint16_t IsDevice(DosHandle handle, bool& device);
// 440Ah / 4409h: true when the handle's file or the drive lies on a network file
// system (NFS, CIFS/SMB, sshfs and other FUSE network mounts).
uint16_t IsRemoteHandle(DosHandle handle, bool& remote);
uint16_t IsRemoteDrive(uint8_t drive, bool& remote);  // 0 = current, 1 = A:
// True when nothing can be written on the drive: the interpreter's drive, or a host file
// system mounted read-only (DOS would answer a write with 19, write protect).
uint16_t IsReadOnlyDrive(uint8_t drive, bool& readOnly);  // 0 = current, 1 = A:

// 5C00h / 5C01h: an exclusive lock on length bytes from offset of an open file. The lock
// belongs to the open file (its duplicates share it, and a child's copy of a handle
// neither takes nor drops it) and holds against the locks of every other open of the
// file, in this program or another, over NFS too (it bars locks, not reads or writes, as
// every program that shares the file takes them); it ends with the unlock or when the
// file is closed.
// A region another open holds gives 33 (lock violation), as in DOS, unless asked to wait.
enum class LockWait : uint8_t {
  kNo,     // fail at once
  kBlock,  // wait in the host until the region is free
  // Wait behind the program: while the region is held the call returns 33 at once, the
  // idle wait wakes when the wait is over, and the next call for the same region gives
  // the outcome. A handle has one such wait at a time; closing the handle drops it.
  kBackground,
};
uint16_t LockRegion(DosHandle handle, uint32_t offset, uint32_t length, LockWait wait);
uint16_t UnlockRegion(DosHandle handle, uint32_t offset, uint32_t length);

// 39h, 3Ah, 3Bh. A new directory gives no access to others than its owner and group
// (host mode 0770 less the umask): it may hold a caller's mail.
uint16_t MakeDirectory(std::string_view path);
uint16_t RemoveDirectory(std::string_view path);
uint16_t ChangeDirectory(std::string_view path);
// 19h / 0Eh: drive 0 = A:.
uint8_t CurrentDrive();
uint16_t SetCurrentDrive(uint8_t drive);
// 47h: drive 0 = current, 1 = A:. The result has no drive and no leading or trailing
// backslash ("" for the root), as DOS gives it.
uint16_t CurrentDirectory(uint8_t drive, std::string& directory);
// 41h, 4300h, 56h.
uint16_t Delete(std::string_view path);
uint16_t GetAttributes(std::string_view path, uint8_t& attributes);
uint16_t Rename(std::string_view from, std::string_view to);
// 5700h: packed date and time of an open file.
uint16_t GetFileTime(DosHandle handle, uint16_t& date, uint16_t& time);
// The host's modification time of a file (or directory) in ms since 1970, finer than the
// 2 s of a DOS time stamp: for telling which of two files was written later.
uint16_t HostModifiedMs(std::string_view path, int64_t& modifiedMs);

// The full DOS form of a path ("C:\DIR\FILE.EXT"), resolved against the current drive
// and directory; existing components keep their DOS (upper-case) names.
uint16_t FullPath(std::string_view path, std::string& full);
// The host path that a DOS path names (for the platform's own programs and tests).
uint16_t HostPath(std::string_view path, std::string& host);
// The DOS name of a host path, or an error when it is not reachable through a drive.
uint16_t DosPathOf(std::string_view hostPath, std::string& dosPath);
// A directory that the BBS or the sysop hands over (a host path such as
// "/var/lib/bbs/node1/", or a DOS path whose names need not be 8.3), in a DOS form of
// at most room characters with its final backslash: the text itself when DOS would take
// it as it stands, else its 8.3 names from a drive, else "E:\" for a drive of its own.
// A directory that does not exist comes back unchanged, to fail where it is used.
std::string HandedOverDirectory(std::string_view text, std::size_t room);

// 2Ah, 2Ch (from the platform clock), 30h.
DosDate GetDate();
DosTime GetTime();
constexpr uint8_t kVersionMajor = 5;
constexpr uint8_t kVersionMinor = 0;

// The program's environment: the host's, plus COMSPEC and a DOS-form PATH.
const std::vector<std::string>& Environment();
// This program is also the command interpreter (started as COMMAND.COM): Z:\COMMAND.COM
// is its own file wherever it was copied, unless a COMMAND.COM lies beside it.
void CarryInterpreter();
// Whether host is this program's own file standing in for Z:\COMMAND.COM.
bool IsCarriedInterpreter(const std::string& host);
// Value of NAME (compared without regard to case), empty when absent.
std::string GetEnv(std::string_view name);

// CON: reads come from the host's standard input, writes go to the console sink. The
// default sink writes to the host's standard output; the local console installs itself.
// nullptr puts the default back.
using ConsoleSink = void (*)(std::string_view bytes);
void SetConsoleSink(ConsoleSink sink);

// Character devices other than NUL and CON (COM1-COM8, AUX, PRN, LPT1-LPT3) open only
// while a provider is registered for the name (upper case, no colon); otherwise Open
// gives kDosFileNotFound. The provider gets the open mode and returns a DOS error or
// kDosOk with a host descriptor that the handle then owns (it must be close-on-exec).
// The FOSSIL driver registers COMn here. An empty provider removes the binding.
using DeviceProvider = std::function<uint16_t(uint8_t mode, int& hostFd)>;
void RegisterDevice(std::string_view name, DeviceProvider provider);

// Drops open handles and searches and reads the drive map and environment again from
// the host environment. For tests that change VDOS_DRIVE_* or the current directory.
void Reset();

// True for an 8.3 name (no path): 1-8 name characters, optional "." and 1-3 extension
// characters, DOS's allowed set; device names (NUL, CON, ...) included.
bool IsValidName(std::string_view name);

// Packing helpers for DOS dates and times.
constexpr uint16_t PackDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t PackTime(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace dos
}  // namespace platform
