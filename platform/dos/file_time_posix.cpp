// The host's own modification time of a file in the DOS view, to the millisecond: a DOS
// time stamp has a 2 s grain, too coarse to tell which of two files a BBS wrote last.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace platform::dos {

uint16_t HostModifiedMs(std::string_view path, int64_t& modifiedMs) {
  detail::Resolved r;
  const uint16_t error = detail::Resolve(path, detail::Leaf::kName, r);
  if (error != kDosOk) return error;
  if (r.device >= 0) return kDosFileNotFound;
  if (!r.leaf.empty() && !r.leafExists) return kDosFileNotFound;
  const std::string host = detail::HostOf(r);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return detail::ErrnoToDos(errno);
  constexpr int64_t kMsPerSecond = 1000;
  constexpr int64_t kNsPerMs = 1000000;
  modifiedMs =
      static_cast<int64_t>(st.st_mtim.tv_sec) * kMsPerSecond + st.st_mtim.tv_nsec / kNsPerMs;
  return kDosOk;
}

}  // namespace platform::dos
