// The idle wait: an idle program blocks in the host until the sysop's keyboard, the
// caller's line or the deadline needs it, and so uses no processor time. Under a
// VirtualClock nothing blocks: the clock moves on to the deadline instead. The skipping
// clock of VDOS_CLOCK=skip blocks for real: input comes from outside the program.
#pragma once

#include <cstdint>

namespace platform::idle {

// Waits until a watched source has input or TheClock().MonotonicMs() reaches
// deadline_ms. True when a source has input (or a signal wants attention).
bool WaitForInput(uint64_t deadline_ms);

}  // namespace platform::idle
