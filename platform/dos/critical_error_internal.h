// Platform-private: the critical-error path as the DOS calls that read a drive raise it.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::dos::detail {

// Called by a DOS call that reads a drive, before it does: kDosOk to go on, else the
// error the call fails with.
uint16_t DriveAnswers();

// The drive calls that meet a device that does not answer: asked at each one, true for
// a call that does (none: every drive answers).
std::function<bool()>& DriveNotReady();

}  // namespace platform::dos::detail
