/*
 * Holds one host error number per thread; a later one replaces it, and taking its strerror text
 * resets it to zero, meaning none.
 */
#include "platform/dos/host_reason.h"

#include <cstring>

namespace platform::dos {
namespace {
thread_local int gLastError = 0;
}  // namespace

std::string TakeHostReason() {
  const int error = gLastError;
  gLastError = 0;
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

namespace detail {
void KeepHostReason(int error) {
  gLastError = error;
}
}  // namespace detail

}  // namespace platform::dos
