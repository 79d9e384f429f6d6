// Where a code address lies in the running program's image: its offset from the start
// of the loaded object (executable or shared library) that holds it. The offset does not
// change with address-space randomisation, so a fault location printed from it names
// the same instruction in every run of one build.
#pragma once

#include <cstdint>

namespace platform {

// The offset of address within its loaded object, cut to 32 bits; 0 when the address
// lies in no loaded object.
uint32_t CodeOffset(const void* address);

}  // namespace platform
