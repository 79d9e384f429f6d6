// The DOS handle table as the handle, device and file services share it (not for the
// system). A handle is a slot holding a shared open file (duplicates share one file and
// its position, as DOS's system file table does); an open file owns its host descriptor,
// except the host's own stdin, stdout and stderr behind handles 0-2.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dos/dos.h"

namespace platform::dos::detail {

// Generous: DOS's 20 would bite a host program that keeps many files open.
constexpr size_t kMaxHandles = 255;

enum class Kind : uint8_t { kFile, kNul, kCon, kDevice };

struct OpenFile {
  Kind kind = Kind::kFile;
  int fd = -1;
  bool owned = true;
  bool canRead = true;
  bool canWrite = true;
  int regular = -1;  // a regular file (1) or a pipe, socket, terminal (0); -1 not known yet
  bool Regular() {
    if (regular < 0) {
      struct stat st {};
      regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    return regular == 1;
  }
  ~OpenFile() {
    if (owned && fd >= 0) close(fd);
  }
};

struct FileState {
  bool ready = false;
  std::array<std::shared_ptr<OpenFile>, kMaxHandles> slots{};
};

// The table (handles_posix.cpp), set up with the standard handles on first use.
FileState& Files();
// The open file behind handle, or nullptr.
OpenFile* Get(DosHandle handle);
// Puts file in the lowest free slot.
uint16_t Install(std::shared_ptr<OpenFile> file, DosHandle& handle);

// The devices (devices_posix.cpp).
std::shared_ptr<OpenFile> NulDevice();
// Opens device (an index into the device table) into a new handle.
uint16_t OpenDevice(int device, uint8_t access, DosHandle& handle);

}  // namespace platform::dos::detail
