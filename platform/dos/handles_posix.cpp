// The DOS handle table: the slots, their standard handles, closing and duplicating, and
// the flush at the end of the program.
#include <cstdio>
#include <memory>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/handle_table.h"
#include "platform/dos/handles.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

using namespace detail;

std::shared_ptr<OpenFile> HostStream(int fd, bool read, bool write) {
  auto f = std::make_shared<OpenFile>();
  f->kind = Kind::kFile;
  f->fd = fd;
  f->owned = false;
  f->canRead = read;
  f->canWrite = write;
  return f;
}

void InitFiles(FileState& s) {
  s.slots = {};
  s.ready = true;
  s.slots[0] = HostStream(0, true, false);
  s.slots[1] = HostStream(1, false, true);
  s.slots[2] = HostStream(2, false, true);
  // stdaux and stdprn: no serial or printer port behind them here.
  s.slots[3] = NulDevice();
  s.slots[4] = s.slots[3];
}

}  // namespace

namespace detail {

FileState& Files() {
  static FileState state;
  if (!state.ready) InitFiles(state);
  return state;
}

OpenFile* Get(DosHandle handle) {
  if (handle >= kMaxHandles) return nullptr;
  return Files().slots[handle].get();
}

uint16_t Install(std::shared_ptr<OpenFile> file, DosHandle& handle) {
  FileState& s = Files();
  for (size_t i = 0; i < kMaxHandles; ++i) {
    if (!s.slots[i]) {
      s.slots[i] = std::move(file);
      handle = static_cast<DosHandle>(i);
      return kDosOk;
    }
  }
  return kDosTooManyOpenFiles;
}

}  // namespace detail

uint16_t Close(DosHandle handle) {
  if (Get(handle) == nullptr) return kDosInvalidHandle;
  detail::ForgetLockWait(handle);
  Files().slots[handle].reset();
  return kDosOk;
}

uint16_t Duplicate(DosHandle handle, DosHandle& copy) {
  if (Get(handle) == nullptr) return kDosInvalidHandle;
  return Install(Files().slots[handle], copy);
}

uint16_t ForceDuplicate(DosHandle handle, DosHandle target) {
  if (Get(handle) == nullptr || target >= kMaxHandles) return kDosInvalidHandle;
  if (target != handle) detail::ForgetLockWait(target);
  Files().slots[target] = Files().slots[handle];
  return kDosOk;
}

int HostFdOf(DosHandle handle) {
  OpenFile* f = Get(handle);
  return f == nullptr ? -1 : f->fd;
}

void FlushAll() {
  std::fflush(nullptr);
}

// The way out writes what DOS would still hold in its buffers.
[[maybe_unused]] const bool kFlushedAtEnd = (AddEndStep(EndStage::kFlush, FlushAll), true);

namespace detail {
void ResetFiles() {
  for (DosHandle handle = 0; handle < kMaxHandles; ++handle) ForgetLockWait(handle);
  InitFiles(Files());
}
}  // namespace detail

}  // namespace platform::dos
