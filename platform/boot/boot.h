// What DOS's boot did before a program ran: the program's arguments recorded and the
// resident drivers (the FOSSIL driver of the caller's line) answering from the first
// call on. Each program's main calls it before anything else.
#pragma once

namespace platform {

void Boot(int argc, char** argv);

}  // namespace platform
