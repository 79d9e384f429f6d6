// Files through the DOS view: create and open, and reading, writing and seeking on a
// handle. Writes are not buffered: what a write returns is with the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/handle_table.h"
#include "platform/dos/handles.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

using namespace detail;

// Keeps just the hidden and system bits, since CreateAt expresses read-only through the file's
// mode instead. The text is a hex number such as 0x6, at most four characters for a byte, so the
// eight-byte buffer is ample.
void SetDosAttributes(int fd, uint8_t attributes) {
  uint8_t bits = attributes & (attr::kHidden | attr::kSystem);
  if (bits == 0) return;
  char value[8] = {};
  int n = std::snprintf(value, sizeof value, "0x%x", bits);
  // Without user xattrs the file simply is not hidden; DOS gives no error to report.
  (void)fsetxattr(fd, "user.DOSATTRIB", value, static_cast<size_t>(n), 0);
}

enum class CreateKind : uint8_t { kTruncate, kNew };
enum class Links : uint8_t { kFollow, kRefuse };

// A symbolic link where a file of the program's own should be is refused as DOS refuses
// a name it may not write.
uint16_t OpenError(int error, Links links, uint16_t missing) {
  // With O_NOFOLLOW the host reports ELOOP when the last name is a link. For callers that follow
  // links, ELOOP goes through the ordinary mapping.
  if (links == Links::kRefuse && error == ELOOP) return kDosAccessDenied;
  return detail::ErrnoToDos(error, missing);
}

// Creates or truncates the file an already resolved name stands for. The refusals come before the
// host open, because O_TRUNC would already have emptied the file by the time a later check failed.
uint16_t CreateAt(const detail::Resolved& r, uint8_t attributes, CreateKind kind, DosHandle& handle,
                  Links links = Links::kFollow) {
  // Creating a device's name just opens the device; the attributes and the kind of create play no
  // part.
  if (r.device >= 0) return OpenDevice(r.device, openmode::kReadWrite, handle);
  if (r.leaf.empty() || r.readOnly) return kDosAccessDenied;
  if (r.leafExists && kind == CreateKind::kNew) return kDosFileExists;
  std::string host = detail::HostOf(r);
  if (r.leafExists) {
    struct stat st {};
    // lstat looks at the link itself; the stat below follows it and would report on the target.
    if (links == Links::kRefuse && lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return kDosAccessDenied;
    }
    // The owner's write bit stands for DOS's read-only attribute, so a file without it is refused
    // even where the host would let this user write.
    if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) {
      return kDosAccessDenied;
    }
  }
  // O_EXCL leaves the final word to the host: a file that appeared after the name was resolved
  // makes the open fail instead of being taken over.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (kind == CreateKind::kNew ? O_EXCL : O_TRUNC);
  // Also when a link is planted between the look and the open.
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  // Permissions are checked at open time, so a file created read-only can still be written through
  // this first handle.
  mode_t mode = (attributes & attr::kReadOnly) != 0 ? 0444 : 0666;
  int fd = open(host.c_str(), flags, mode);
  if (fd < 0) return OpenError(errno, links, kDosPathNotFound);
  SetDosAttributes(fd, attributes);
  if (!r.leafExists) detail::Noted(r.hostDir, r.leafHost, true);
  auto f = std::make_shared<OpenFile>();
  f->fd = fd;
  // When the table is full, the OpenFile's destructor closes the descriptor, but the file stays on
  // the host, created or emptied.
  uint16_t error = Install(std::move(f), handle);
  return error;
}

uint16_t CreatePath(std::string_view path, uint8_t attributes, DosHandle& handle, Links links) {
  detail::Resolved r;
  uint16_t error = detail::Resolve(path, detail::Leaf::kName, r);
  if (error != kDosOk) return kDosPathNotFound;
  return CreateAt(r, attributes, CreateKind::kTruncate, handle, links);
}

// Checks the mode byte, then the name, then the host file, and opens last. In the mode byte bits
// 0-2 are the access, bit 3 must be clear and bits 4-6 are a sharing mode up to 4: 0x42 has
// sharing 4 and passes, 0x52 has 5 and is refused. Bit 7 is not looked at.
uint16_t OpenPath(std::string_view path, uint8_t mode, DosHandle& handle, Links links) {
  uint8_t access = mode & 0x07;
  if (access > openmode::kReadWrite || (mode & 0x08) != 0 || ((mode >> 4) & 0x07) > 4) {
    return kDosInvalidAccessCode;
  }
  detail::Resolved r;
  uint16_t error = detail::Resolve(path, detail::Leaf::kName, r);
  if (error != kDosOk) return error;
  if (r.device >= 0) return OpenDevice(r.device, access, handle);
  if (r.leaf.empty()) return kDosAccessDenied;
  if (!r.leafExists) return kDosFileNotFound;
  if (r.readOnly && access != openmode::kRead) return kDosAccessDenied;
  std::string host = detail::HostOf(r);
  struct stat st {};
  // Either branch leaves st describing the file to be opened, as a link never gets past the
  // refusing one; the directory, read-only and regular-file checks below rely on that.
  if (links == Links::kRefuse) {
    if (lstat(host.c_str(), &st) != 0) return kDosFileNotFound;
    if (S_ISLNK(st.st_mode)) return kDosAccessDenied;
  } else if (stat(host.c_str(), &st) != 0) {
    return kDosFileNotFound;
  }
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  // The read-only attribute bars writing in DOS, also for the host's superuser.
  if (access != openmode::kRead && (st.st_mode & S_IWUSR) == 0) return kDosAccessDenied;
  // The sharing bits need SHARE, which this machine does not run; they are accepted.
  int flags = O_CLOEXEC | (access == openmode::kRead    ? O_RDONLY
                           : access == openmode::kWrite ? O_WRONLY
                                                        : O_RDWR);
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  // A FIFO or a device node could block the open; DOS programs open files.
  if (!S_ISREG(st.st_mode)) flags |= O_NONBLOCK;
  int fd = open(host.c_str(), flags);
  if (fd < 0) return OpenError(errno, links, kDosFileNotFound);
  // O_NONBLOCK was wanted for the open alone. Left on, a read with no data ready would fail with
  // EAGAIN instead of waiting.
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto f = std::make_shared<OpenFile>();
  f->fd = fd;
  f->canRead = access != openmode::kWrite;
  f->canWrite = access != openmode::kRead;
  return Install(std::move(f), handle);
}

}  // namespace

uint16_t Create(std::string_view path, uint8_t attributes, DosHandle& handle) {
  return CreatePath(path, attributes, handle, Links::kFollow);
}

uint16_t CreateNoLink(std::string_view path, uint8_t attributes, DosHandle& handle) {
  return CreatePath(path, attributes, handle, Links::kRefuse);
}

// A device name counts as an existing file here, and must be caught before CreateAt, which would
// open the device.
uint16_t CreateNew(std::string_view path, uint8_t attributes, DosHandle& handle) {
  detail::Resolved r;
  uint16_t error = detail::Resolve(path, detail::Leaf::kName, r);
  if (error != kDosOk) return kDosPathNotFound;
  if (r.device >= 0) return kDosFileExists;
  return CreateAt(r, attributes, CreateKind::kNew, handle);
}

uint16_t CreateUnique(std::string_view dir, uint8_t attributes, std::string& path,
                      DosHandle& handle) {
  std::string prefix(dir);
  // A separator is added where the directory lacks one: C:\TMP becomes C:\TMP\, while C: stays as
  // it is, so the name lands in that drive's current directory. An empty dir gives a bare name.
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') {
    prefix += '\\';
  }
  static uint32_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint32_t seed = static_cast<uint32_t>(now.tv_sec) ^ static_cast<uint32_t>(now.tv_nsec) ^
                  (static_cast<uint32_t>(getpid()) << 16);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[9] = {};
    // The arithmetic wraps at 32 bits, and the odd multiplier gives different counter values
    // different names for one seed. With seed 0, counter 1 gives 9E3779B1: eight hex digits, which
    // fill a DOS name without extension and leave room for the terminator.
    std::snprintf(name, sizeof name, "%08X", seed + counter++ * 2654435761u);
    std::string candidate = prefix + name;
    detail::Resolved r;
    uint16_t error = detail::Resolve(candidate, detail::Leaf::kName, r);
    if (error != kDosOk) return kDosPathNotFound;
    if (r.leafExists) continue;
    error = CreateAt(r, attributes, CreateKind::kNew, handle);
    // A name taken in the meantime costs another attempt; any other failure ends the search, and
    // path is set on success alone.
    if (error == kDosFileExists) continue;
    if (error == kDosOk) path = candidate;
    return error;
  }
  return kDosAccessDenied;
}

uint16_t Open(std::string_view path, uint8_t mode, DosHandle& handle) {
  return OpenPath(path, mode, handle, Links::kFollow);
}

uint16_t OpenNoLink(std::string_view path, uint8_t mode, DosHandle& handle) {
  return OpenPath(path, mode, handle, Links::kRefuse);
}

// Success with done below count means end of file, a device that had less to give, or an error
// after some bytes had arrived.
uint16_t Read(DosHandle handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  OpenFile* f = Get(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (!f->canRead) return kDosAccessDenied;
  if (f->kind == Kind::kNul) return kDosOk;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = read(f->fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already moved must not be lost to the caller, so an error after them yields success
    // with a short count.
    if (n < 0) return done > 0 ? uint16_t{kDosOk} : detail::ErrnoToDos(errno);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    // A device, pipe or terminal hands over what it has, as a DOS character device
    // returns a line, instead of blocking for the full count.
    if (f->kind != Kind::kFile || !f->Regular()) break;
  }
  return kDosOk;
}

uint16_t Write(DosHandle handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  OpenFile* f = Get(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (!f->canWrite) return kDosAccessDenied;
  if (f->kind == Kind::kNul) {
    done = count;
    return kDosOk;
  }
  if (f->kind == Kind::kCon) {
    WriteConsole(std::string_view(static_cast<const char*>(buffer), count));
    done = count;
    return kDosOk;
  }
  // A DOS write of zero bytes sets the file's length to the current position: at position 100, a
  // 300-byte file is cut to 100 and a 50-byte one grows to 100. Handles without a regular file
  // behind them accept it and do nothing.
  if (count == 0) {
    if (f->kind != Kind::kFile) return kDosOk;
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    struct stat st {};
    if (at < 0 || fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return kDosOk;
    if (ftruncate(f->fd, at) != 0) return detail::ErrnoToDos(errno);
    return kDosOk;
  }
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = write(f->fd, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? uint16_t{kDosOk} : detail::ErrnoToDos(errno);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return kDosOk;
}

// Works out the absolute target first and moves the host position last, so a refused seek leaves
// the file where it was. Duplicated handles share the OpenFile and therefore the move.
uint16_t Seek(DosHandle handle, int64_t offset, SeekOrigin origin, uint32_t& position) {
  OpenFile* f = Get(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (static_cast<uint8_t>(origin) > 2) return kDosInvalidFunction;
  // A handle's kind of file never changes: only the end needs asking the host.
  if (f->kind != Kind::kFile || !f->Regular()) {
    position = 0;
    return kDosOk;
  }
  int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) {
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) return detail::ErrnoToDos(errno);
    base = at;
  } else if (origin == SeekOrigin::kEnd) {
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return detail::ErrnoToDos(errno);
    base = st.st_size;
  }
  int64_t target = base + offset;
  // DOS positions are 32-bit and unsigned. From the end of a 100-byte file, an offset of -120
  // gives -20 and is refused.
  if (target < 0 || target > 0xFFFFFFFFLL) return kDosInvalidFunction;
  if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return detail::ErrnoToDos(errno);
  position = static_cast<uint32_t>(target);
  return kDosOk;
}

namespace {
// ReadAt and WriteAt: count bytes at offset moved by one pread or pwrite after another.
template <typename Move>
uint16_t Positioned(DosHandle handle, uint32_t offset, uint32_t count, bool write, uint32_t& done,
                    Move move) {
  done = 0;
  OpenFile* f = Get(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (write ? !f->canWrite : !f->canRead) return kDosAccessDenied;
  if (f->kind != Kind::kFile || !f->Regular()) return kDosInvalidFunction;
  // Added in 64 bits, because offset 0xFFFFFFF0 plus count 0x20 would wrap to 0x10 in 32 bits and
  // pass.
  if (uint64_t{offset} + count > 0xFFFFFFFFULL) return kDosInvalidFunction;
  while (done < count) {
    // Buffer and file offsets advance together: after 300 bytes of a transfer at 1000, the next
    // call starts at buffer byte 300 and file offset 1300.
    const ssize_t n = move(f->fd, done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? uint16_t{kDosOk} : detail::ErrnoToDos(errno);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return kDosOk;
}
}  // namespace

// pread leaves the handle's own position alone, so this can be mixed with Read and Seek on the
// same handle or its duplicates.
uint16_t ReadAt(DosHandle handle, uint32_t offset, void* buffer, uint32_t count, uint32_t& done) {
  auto* out = static_cast<char*>(buffer);
  return Positioned(handle, offset, count, false, done, [&](int fd, uint32_t from, off_t at) {
    return pread(fd, out + from, count - from, at);
  });
}

uint16_t WriteAt(DosHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                 uint32_t& done) {
  const auto* in = static_cast<const char*>(buffer);
  return Positioned(handle, offset, count, true, done, [&](int fd, uint32_t from, off_t at) {
    return pwrite(fd, in + from, count - from, at);
  });
}

uint16_t GetFileTime(DosHandle handle, uint16_t& date, uint16_t& time) {
  OpenFile* f = Get(handle);
  if (f == nullptr) return kDosInvalidHandle;
  struct stat st {};
  int64_t seconds = 0;
  if (f->kind == Kind::kFile && fstat(f->fd, &st) == 0) {
    seconds = st.st_mtim.tv_sec;
  } else {
    // Devices have no modification time, so they report the present moment, as does a file whose
    // fstat fails.
    seconds = static_cast<int64_t>(::time(nullptr));
  }
  detail::PackTimeOf(seconds, date, time);
  return kDosOk;
}

}  // namespace platform::dos
