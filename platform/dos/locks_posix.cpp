// Region locks (5C00h / 5C01h) as open-file-description locks: they belong to the open
// file rather than the process, so a child's inherited copy of a descriptor, or another
// descriptor of the same file closing, neither takes nor drops them, and they hold over
// NFS. A background wait is one thread blocked in F_OFD_SETLKW on a duplicate of the
// descriptor (the duplicate shares the open file, so the lock it gets is the handle's);
// it wakes the idle wait through an eventfd when it is over.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/idle_sources.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

struct flock Region(short type, uint32_t offset, uint32_t length) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(offset);
  region.l_len = static_cast<off_t>(length);
  region.l_pid = 0;  // OFD locks want 0 here
  return region;
}

uint16_t LockError(int error) {
  if (error == EAGAIN || error == EACCES) return kDosLockViolation;
  if (error == EDEADLK || error == ENOLCK) return kDosSharingViolation;
  return detail::ErrnoToDos(error);
}

// Shared by the waiting thread and the handle; the last owner closes the descriptors.
struct Waiter {
  int fd = -1;    // the duplicate the thread locks through
  int wake = -1;  // eventfd, readable once the wait is over
  uint32_t offset = 0;
  uint32_t length = 0;
  std::mutex mutex;  // done, abandoned and result change together
  bool done = false;
  bool abandoned = false;
  uint16_t result = kDosOk;
  ~Waiter() {
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
  }
};

std::map<DosHandle, std::shared_ptr<Waiter>>& Waiters() {
  static std::map<DosHandle, std::shared_ptr<Waiter>> waiters;
  return waiters;
}

void Release(const Waiter& waiter) {
  struct flock release = Region(F_UNLCK, waiter.offset, waiter.length);
  fcntl(waiter.fd, F_OFD_SETLK, &release);
}

void Wait(std::shared_ptr<Waiter> waiter) {
  struct flock region = Region(F_WRLCK, waiter->offset, waiter->length);
  int rc = 0;
  while ((rc = fcntl(waiter->fd, F_OFD_SETLKW, &region)) != 0 && errno == EINTR) {
  }
  const int error = rc == 0 ? 0 : errno;
  {
    std::lock_guard<std::mutex> hold(waiter->mutex);
    // Nobody takes this lock any more, and another handle may still share the file.
    if (rc == 0 && waiter->abandoned) Release(*waiter);
    waiter->result = rc == 0 ? uint16_t{kDosOk} : LockError(error);
    waiter->done = true;
  }
  const uint64_t one = 1;
  (void)!write(waiter->wake, &one, sizeof one);
}

uint16_t StartWaiting(DosHandle handle, int fd, uint32_t offset, uint32_t length) {
  auto waiter = std::make_shared<Waiter>();
  waiter->offset = offset;
  waiter->length = length;
  waiter->fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  waiter->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (waiter->fd < 0 || waiter->wake < 0) return detail::ErrnoToDos(errno);
  idle::AddWaitSource(waiter->wake);
  Waiters()[handle] = waiter;
  std::thread(Wait, waiter).detach();
  return kDosLockViolation;
}

}  // namespace

uint16_t LockRegion(DosHandle handle, uint32_t offset, uint32_t length, LockWait wait) {
  const int fd = HostFdOf(handle);
  if (fd < 0) return kDosInvalidHandle;
  if (length == 0 || static_cast<uint64_t>(offset) + length > 0x100000000ULL) {
    return kDosInvalidFunction;
  }
  auto& waiters = Waiters();
  if (auto it = waiters.find(handle); it != waiters.end()) {
    const std::shared_ptr<Waiter> waiter = it->second;
    if (waiter->offset != offset || waiter->length != length) return kDosLockViolation;
    std::lock_guard<std::mutex> hold(waiter->mutex);
    if (!waiter->done) return kDosLockViolation;
    idle::RemoveWaitSource(waiter->wake);
    waiters.erase(it);
    return waiter->result;
  }
  struct flock region = Region(F_WRLCK, offset, length);
  if (wait == LockWait::kBlock) {
    int rc = 0;
    while ((rc = fcntl(fd, F_OFD_SETLKW, &region)) != 0 && errno == EINTR) {
    }
    return rc == 0 ? uint16_t{kDosOk} : LockError(errno);
  }
  if (fcntl(fd, F_OFD_SETLK, &region) == 0) return kDosOk;
  const int error = errno;
  if (wait == LockWait::kNo || (error != EAGAIN && error != EACCES)) return LockError(error);
  return StartWaiting(handle, fd, offset, length);
}

uint16_t UnlockRegion(DosHandle handle, uint32_t offset, uint32_t length) {
  const int fd = HostFdOf(handle);
  if (fd < 0) return kDosInvalidHandle;
  if (length == 0) return kDosInvalidFunction;
  detail::ForgetLockWait(handle);
  struct flock region = Region(F_UNLCK, offset, length);
  return fcntl(fd, F_OFD_SETLK, &region) == 0 ? uint16_t{kDosOk} : LockError(errno);
}

namespace detail {
void ForgetLockWait(uint16_t handle) {
  auto& waiters = Waiters();
  auto it = waiters.find(handle);
  if (it == waiters.end()) return;
  Waiter& waiter = *it->second;
  idle::RemoveWaitSource(waiter.wake);
  {
    std::lock_guard<std::mutex> hold(waiter.mutex);
    waiter.abandoned = true;
    if (waiter.done && waiter.result == kDosOk) Release(waiter);
  }
  waiters.erase(it);
}
}  // namespace detail

}  // namespace platform::dos
