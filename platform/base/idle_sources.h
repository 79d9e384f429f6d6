// Platform-private: the descriptors the idle wait watches besides the sysop's keyboard
// (the caller's line and the like).
#pragma once

namespace platform::idle {

// Watches fd for input during WaitForInput; adding it twice watches it once.
void AddWaitSource(int fd);
void RemoveWaitSource(int fd);

}  // namespace platform::idle
