// Platform-private: the descriptors the idle wait watches (the sysop's keyboard, the
// caller's line and the like), registered by the subsystems that own them.
#pragma once

namespace platform::idle {

// Watches fd for input during WaitForInput; adding it twice watches it once.
void AddWaitSource(int fd);
void RemoveWaitSource(int fd);

// A source whose descriptor comes and goes (the sysop's keyboard, shown or not): asked
// before each wait, -1 meaning none now. Adding one twice keeps one.
using SourceFn = int (*)();
void AddWaitSource(SourceFn source);

// Work that must be done before the program waits for anything (a driver's gathered
// output goes out): run by each idle wait, each Delay and each child's start. Adding
// one twice keeps one.
using BeforeWaitFn = void (*)();
void AddBeforeWait(BeforeWaitFn fn);
void BeforeWait();

}  // namespace platform::idle
