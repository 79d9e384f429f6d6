// Inner workings of the interpreter (not for the system): a step before each line of a
// batch file that may stop every batch file as EXIT does. The programs have none: a
// batch file runs as long as it says, as in DOS, until it ends or the interpreter is
// ended. Only a test program sets one (batch_step_seam.h), to bound a run.
#pragma once

namespace shell::detail {

// True: the next line runs.
using BatchLineStep = bool (*)();
BatchLineStep& BatchStep();

}  // namespace shell::detail
