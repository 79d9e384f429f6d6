// What DOS's boot did before a program ran: the program's arguments recorded and the
// resident drivers (the FOSSIL driver of the caller's line) answering from the first
// call on. Each program's main calls it before anything else.
#pragma once

#include <cstdint>

namespace platform {

// kDoor: the door, which reads a drop file and takes its settings from its arguments too
// (/COM1=..., see argument_settings.h) before anything reads them.
enum class BootKind : uint8_t { kProgram, kDoor };

void Boot(int argc, char** argv, BootKind kind = BootKind::kProgram);

}  // namespace platform
