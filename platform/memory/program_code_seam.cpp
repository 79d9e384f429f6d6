// Another layout of the image, for the test programs; see program_code_seam.h.
#include "platform/memory/program_code_seam.h"

#include "platform/memory/program_code_internal.h"

namespace platform::memory::seams {

void SetCodeParagraphs(uint16_t paragraphs) {
  detail::CodeParagraphs() = paragraphs;
}

}  // namespace platform::memory::seams
