// The one way out of the program. Whoever ends it sets the exit code; the kit's exit
// procedure then runs once (clean-up, local colours to light grey on black) and calls
// ExitHook, and the process ends with the code. A fault (a fatal file or runtime error)
// carries its code and the location of the failing code and goes the same way.
#pragma once

#include <cstdint>

namespace kit {

using Procedure = void (*)();
inline void DoNothing() {}

// The exit hook and the runtime's chain of exit procedures (only the kit installs one),
// one part of the kit's state (kit/kit_state.h).
struct ExitProcedures {
  // Set at start-up; the waits' hooks are the watchdog's (kit/watchdog.h).
  Procedure ExitHook = DoNothing;
  Procedure exitProcedure = nullptr;  // in force
  Procedure previousExitProcedure = nullptr;
  bool exiting = false;  // the exit procedures run
};
ExitProcedures& ExitChain();

struct ExitState {
  int ExitCode = 0;
  bool FaultPending = false;  // ErrorAddr <> nil
  uint16_t FaultSegment = 0;
  uint16_t FaultOffset = 0;
};
ExitState& Exit();

// Ends the program with code (a TerminationReason or an error code).
[[noreturn]] void Halt(int code);
// Ends the program with a fault of code at the caller's location.
[[noreturn]] void RunError(int code);
// Ends the program with a fault of code at an explicit location.
[[noreturn]] void RunErrorAt(int code, uint16_t segment, uint16_t offset);

// The program ends before its drop file was read: unless that is a DOOR32.SYS, which may
// yet have named the door's own terminal as the caller's, the terminal is the sysop's.
void EndingWithoutDropFile();

// Installs the kit's exit procedure (InitBrovek): from now on Halt and RunError run it.
void InstallExitProcedure();

}  // namespace kit
