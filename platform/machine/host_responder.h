// The host machine on the interrupt bus, and the seams through which other platform
// parts plug the services they own into it.
//
// Built-in answers (this machine, told truthfully): a VGA in colour text mode 3, DOS
// 5.0, and no DESQview, 4DOS, NetWare, Windows or SHARE. INT 14h (FOSSIL) and INT 67h
// (EMS) have no built-in answer: the FOSSIL driver and the EMS driver register
// themselves here. A call nobody answers leaves the registers as they were.
//
// Who answers a call, first match wins:
//   1. a function handler registered for (vector, AH)  - e.g. INT 2Fh AH=43h for XMS
//   2. a vector handler registered for the vector      - e.g. INT 14h, INT 67h
//   3. the built-in answers above
// A vector handler owns its whole vector, built-in answers included, so shared vectors
// (10h, 15h, 21h, 2Fh) should be extended per function instead.
#pragma once

#include <cstdint>

#include "platform/machine/interrupts.h"

namespace platform {

using HostVectorHandler = void (*)(Registers&);
using HostIdleHandler = void (*)();

// Gives a whole vector to handler; nullptr gives it back to the built-in answers.
void SetHostVectorHandler(uint8_t vector, HostVectorHandler handler);

// Gives one function (AH on entry) of a vector to handler; nullptr removes it.
void SetHostFunctionHandler(uint8_t vector, uint8_t function, HostVectorHandler handler);

// Runs when the program gives up its time slice (INT 2Fh AX=1680h, INT 15h AX=1000h).
// The part that owns the caller's line and the keyboard installs a handler that blocks
// until one of them, or the next clock event, needs the program. The default only
// yields the processor. nullptr puts the default back.
void SetHostIdleHandler(HostIdleHandler handler);

}  // namespace platform
