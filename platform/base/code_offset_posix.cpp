// Image offsets of code addresses through the dynamic loader's map of loaded objects.
#include "platform/base/code_offset.h"

#include <dlfcn.h>

namespace platform {

uint32_t CodeOffset(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return 0;
  }
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  const auto at = reinterpret_cast<uintptr_t>(address);
  return static_cast<uint32_t>(at - base);
}

}  // namespace platform
