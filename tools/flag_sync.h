// anssync: switches vacation mail on for every user whose mailbox directory exists,
// printing "Updated " and the name for each record changed.
#pragma once

namespace tools {

// Works on users.dat in the current directory; lines go to standard output. The exit
// code: 0, or 1 when users.dat did not open for reading and writing.
int SyncFlags();

}  // namespace tools
