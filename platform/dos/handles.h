// The DOS handle table seen from inside the platform: the host descriptor behind a
// DOS handle, for the launcher that gives a child its handles 0-2, and the flush that
// ends the process.
#pragma once

#include "platform/dos/dos.h"

namespace platform::dos {

// The host descriptor a handle reads and writes, -1 when the handle is not open. CON
// gives host descriptor 0 when opened for reading, 1 otherwise.
int HostFdOf(DosHandle handle);
// True when the handle is the console device CON (the door's own standard handles are,
// once the console is its standard output).
bool IsConsoleHandle(DosHandle handle);
// Writes to the console as CON does (through the installed console sink).
void WriteConsole(std::string_view bytes);
// Makes handles 0-2 the console device, as they are for a DOS program started from the
// command line; called when the local console becomes the program's standard output.
void UseConsoleAsStandardHandles();
// Pushes out everything the handle table holds back (writes are not buffered, so this
// only flushes the C library's streams used by tests and tools).
void FlushAll();

}  // namespace platform::dos
