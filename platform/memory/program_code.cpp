// The running program's code segment; see program_code.h.
#include "platform/memory/program_code.h"

#include "platform/memory/dos_memory.h"
#include "platform/memory/program_code_internal.h"

namespace platform::memory {

namespace detail {
uint16_t& CodeParagraphs() {
  static uint16_t paragraphs = kCodeParagraphs;
  return paragraphs;
}
}  // namespace detail

uint16_t CodeSegment() {
  return static_cast<uint16_t>(CurrentPsp() + detail::CodeParagraphs());
}

}  // namespace platform::memory
