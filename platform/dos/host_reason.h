// The host's own words for why a DOS service failed, for what the sysop is told: DOS's
// error codes say "access denied" where the host knows "Permission denied" or "File too
// large".
#pragma once

#include <string>

namespace platform::dos {

// The host's reason for the last failure of a DOS service on this thread, taken once:
// empty when no host call failed since the last take (a refusal of the DOS view's own,
// a link in a file's place among them).
std::string TakeHostReason();

namespace detail {
void KeepHostReason(int error);
}  // namespace detail

}  // namespace platform::dos
