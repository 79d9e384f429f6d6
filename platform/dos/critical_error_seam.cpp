// Drives that do not answer, for the test programs; see critical_error_seam.h.
#include "platform/dos/critical_error_seam.h"

#include <utility>

#include "platform/dos/critical_error_internal.h"

namespace platform::dos::seams {

void SetDriveNotReady(std::function<bool()> eachDriveCall) {
  detail::DriveNotReady() = std::move(eachDriveCall);
}

}  // namespace platform::dos::seams
