// INT 24h, the critical-error path. A DOS call that meets a device that does not answer
// (a drive that is not ready, a floppy drive without a disk) calls the program's
// critical-error handler before it returns. The handler answers ignore, and the call goes
// on as if the device had answered; any other answer fails the call with error 83. With
// no handler of the program's, DOS's own answer fails the call. A program's handler is
// host code, installed beside the address it puts in vector 24h.
//
// The drives of this host always answer: only a test plays one that does not
// (critical_error_seam.h).
#pragma once

#include <cstdint>

namespace platform::dos {

constexpr uint8_t kCriticalIgnore = 0;
constexpr uint8_t kCriticalFail = 3;

// Returns the answer to a critical error.
using CriticalErrorHandler = uint8_t (*)();

// Makes handler the program's critical-error handler (nullptr: DOS's own again) and gives
// the one it replaces.
CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler);

}  // namespace platform::dos
