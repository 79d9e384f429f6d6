// Test seam: drives that do not answer, so that the DOS calls that read them raise the
// critical-error path (critical_error.h). Built into the test programs only.
#pragma once

#include <functional>

namespace platform::dos::seams {

// Asked at each DOS call that reads a drive (changing or reading its current directory,
// a search, an attribute read); true: the drive does not answer that call. nullptr: every
// drive answers again.
void SetDriveNotReady(std::function<bool()> eachDriveCall);

}  // namespace platform::dos::seams
