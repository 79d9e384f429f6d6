// Test seam: a step before each batch line (batch_step.h) that can stop the batch files,
// for a test that runs batch files whose loops may never end. Built into the test
// programs only.
#pragma once

namespace shell::seams {

// step returns false to stop every batch file as EXIT does; nullptr: every line runs.
void SetBatchLineStep(bool (*step)());

}  // namespace shell::seams
