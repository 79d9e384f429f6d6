// Platform-private: the descriptors the idle wait watches (the sysop's keyboard, the
// caller's line and the like), registered by the subsystems that own them.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace platform::idle {

// Watches fd for input during WaitForInput; adding it twice watches it once.
void AddWaitSource(int fd);
void RemoveWaitSource(int fd);

// A source whose descriptor comes and goes (the sysop's keyboard, shown or not): asked
// before each wait, -1 meaning none now. Adding one twice keeps one.
using SourceFn = int (*)();
void AddWaitSource(SourceFn source);

// A time a subsystem has work due at (bytes held back until then), asked before each
// wait; UINT64_MAX for none. The wait ends there as it does for input. Adding one twice
// keeps one.
using DeadlineFn = uint64_t (*)();
void AddWaitDeadline(DeadlineFn deadline);

// Work that must be done before the program waits for anything (a driver's gathered
// output goes out): run by each idle wait, each Delay and each child's start. Adding
// one twice keeps one.
using BeforeWaitFn = void (*)();
void AddBeforeWait(BeforeWaitFn fn);
void BeforeWait();
// Waits until one of fds is ready (revents filled in) or TheClock().MonotonicMs() reaches
// deadline_ms, as the idle wait does: a VirtualClock looks once and moves to the
// deadline. True when a descriptor is ready or a signal interrupted the wait.
bool WaitForDescriptors(std::vector<pollfd>& fds, uint64_t deadline_ms);

// The deadline of a wait that ends when the platform clock's seconds next change: a
// loop that counts those changes (a transmit timeout) then turns once per second.
uint64_t NextSecondMs();

}  // namespace platform::idle
