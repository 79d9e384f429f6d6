// The DOS devices behind handles: NUL (the host's null device), CON (the console sink,
// or the host's standard output while none is installed) and the devices registered by
// name, such as COM1-COM8 for the caller's line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/handle_table.h"
#include "platform/dos/handles.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

using namespace detail;

// Opens and recognises the handles that stand for devices. RegisterDevice fills a map of providers
// by name, which OpenDevice consults when a device other than NUL or CON is opened. Console output
// goes through a single sink pointer that WriteConsole reads at each call, so a new sink takes
// effect with the next write. The map and the sink are shared by the whole process without a lock.
std::map<std::string, DeviceProvider>& Providers() {
  static std::map<std::string, DeviceProvider> providers;
  return providers;
}

ConsoleSink gConsoleSink = nullptr;

// Where CON writes while no console sink is installed: the host's standard output.
void DefaultSink(std::string_view bytes) {
  // write may take only part of the bytes, so what it took is cut from the front and the rest is
  // tried again. An interrupted call is repeated; any other failure drops the remainder without a
  // report.
  while (!bytes.empty()) {
    ssize_t n = write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

namespace detail {

std::shared_ptr<OpenFile> NulDevice() {
  auto f = std::make_shared<OpenFile>();
  f->kind = Kind::kNul;
  f->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return f;
}

uint16_t OpenDevice(int device, uint8_t access, DosHandle& handle) {
  auto f = std::make_shared<OpenFile>();
  f->canRead = access != openmode::kWrite;
  f->canWrite = access != openmode::kRead;
  if (device == detail::kDeviceNul) {
    f->kind = Kind::kNul;
    f->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (f->fd < 0) return detail::ErrnoToDos(errno);
  } else if (device == detail::kDeviceCon) {
    f->kind = Kind::kCon;
    // The descriptor is the process's own standard input or output, not one opened here.
    f->owned = false;
    f->fd = access == openmode::kRead ? 0 : 1;
  } else {
    auto it = Providers().find(std::string(detail::DeviceName(device)));
    if (it == Providers().end() || !it->second) return kDosFileNotFound;
    int fd = -1;
    uint16_t error = it->second(access, fd);
    if (error != kDosOk) return error;
    // fd starts at -1 so that a provider which reports success without setting a descriptor is
    // caught here.
    if (fd < 0) return kDosGeneralFailure;
    f->kind = Kind::kDevice;
    f->fd = fd;
  }
  return Install(std::move(f), handle);
}

}  // namespace detail

void SetConsoleSink(ConsoleSink sink) {
  gConsoleSink = sink;
}

void RegisterDevice(std::string_view name, DeviceProvider provider) {
  std::string key = detail::UpperDos(name);
  // "COM1:" and "COM1" thus share one entry, both when registering and when an empty provider
  // removes it.
  if (!key.empty() && key.back() == ':') key.pop_back();
  if (provider) {
    Providers()[key] = std::move(provider);
  } else {
    Providers().erase(key);
  }
}

uint16_t IsDevice(DosHandle handle, bool& device) {
  OpenFile* f = Get(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->kind != Kind::kFile) {
    device = true;
    return kDosOk;
  }
  // A handle of the file kind may still sit on a character device of the host, such as a terminal.
  // A failed fstat reads as "not a device", not as an error.
  struct stat st {};
  device = fstat(f->fd, &st) == 0 && S_ISCHR(st.st_mode);
  return kDosOk;
}

bool IsConsoleHandle(DosHandle handle) {
  OpenFile* f = Get(handle);
  return f != nullptr && f->kind == Kind::kCon;
}

void WriteConsole(std::string_view bytes) {
  (gConsoleSink != nullptr ? gConsoleSink : DefaultSink)(bytes);
}

void UseConsoleAsStandardHandles() {
  FileState& s = Files();
  // Replaces what slots 0 to 2 held. Handle 0 reads; 1 and 2 both write to descriptor 1, so
  // standard error comes out with standard output.
  for (DosHandle handle = 0; handle < 3; ++handle) {
    auto con = std::make_shared<OpenFile>();
    con->kind = Kind::kCon;
    con->owned = false;
    con->canRead = handle == 0;
    con->canWrite = handle != 0;
    con->fd = handle == 0 ? 0 : 1;
    s.slots[handle] = std::move(con);
  }
}

}  // namespace platform::dos
