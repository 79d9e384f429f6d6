// The batch step for the test programs; see batch_step_seam.h.
#include "platform/shell/batch_step_seam.h"

#include "platform/shell/batch_step.h"

namespace shell::seams {

void SetBatchLineStep(bool (*step)()) {
  detail::BatchStep() = step;
}

}  // namespace shell::seams
