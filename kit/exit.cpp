// The exit path: the exit code and pending fault, the runtime's chain of exit
// procedures (only the kit installs one), the kit's exit procedure, and the exit hook that
// starts as do-nothing until InitBrovek sets it.
#include "kit/exit.h"

#include <string>

#include "kit/colours.h"
#include "kit/fossil.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_ops.h"
#include "platform/base/caller_streams.h"
#include "platform/base/code_offset.h"
#include "platform/base/process.h"
#include "platform/console/console.h"

namespace kit {

namespace {

using namespace kit::colour;

void KitExitProcedure() {
  ExitChain().exitProcedure = ExitChain().previousExitProcedure;
  if (!Session().KeepPortOpen) FossilRelease();
  platform::console::SetTextColour(kLightGrey);
  platform::console::SetBackground(kBlack);
  ExitChain().ExitHook();
}

[[noreturn]] void EndProgram() {
  ExitState& state = Exit();
  ExitChain().exiting = true;
  EndingWithoutDropFile();
  while (ExitChain().exitProcedure != nullptr) {
    const Procedure procedure = ExitChain().exitProcedure;
    ExitChain().exitProcedure = nullptr;
    procedure();
  }
  // Nobody reported the fault: the runtime's own line, as DOS programs show it.
  if (state.FaultPending) {
    platform::console::WriteStandardLine("Runtime error " + std::to_string(state.ExitCode) +
                                         " at " + HexWord(state.FaultSegment) + ":" +
                                         HexWord(state.FaultOffset) + ".");
  }
  // The exit procedures are over: nothing of the kit runs in the end steps.
  ExitChain().exiting = false;
  platform::EndProcess(state.ExitCode);
}

// A second end while the first one runs (a fault inside ExitHook) must not run the
// exit procedures again: the process ends at once with the code already in force.
void EndAtOnceWhenExiting() {
  if (ExitChain().exiting) platform::EndProcess(Exit().ExitCode);
}

void CtrlBreak() {
  Halt(kCtrlBreak);
}

}  // namespace

void Halt(int code) {
  EndAtOnceWhenExiting();
  ExitState& state = Exit();
  state.ExitCode = code;
  state.FaultPending = false;
  state.FaultSegment = 0;
  state.FaultOffset = 0;
  EndProgram();
}

__attribute__((noinline)) void RunError(int code) {
  const uint32_t at = platform::CodeOffset(__builtin_return_address(0));
  RunErrorAt(code, static_cast<uint16_t>(at >> 16), static_cast<uint16_t>(at & 0xFFFF));
}

void RunErrorAt(int code, uint16_t segment, uint16_t offset) {
  EndAtOnceWhenExiting();
  ExitState& state = Exit();
  state.ExitCode = code;
  state.FaultPending = true;
  state.FaultSegment = segment;
  state.FaultOffset = offset;
  EndProgram();
}

void EndingWithoutDropFile() {
  // An end before the drop file was read hands over no line: the door's terminal is the
  // sysop's, who sees the end there. A DOOR32.SYS already chosen may be that of a BBS
  // that runs the door on the caller's terminal, so that one keeps it the caller's.
  if (!Session().UseDoor32Sys) platform::caller_streams::DropFileRead();
}

void InstallExitProcedure() {
  // Installing twice must not chain the kit's procedure to itself.
  if (ExitChain().exitProcedure != KitExitProcedure) {
    ExitChain().previousExitProcedure = ExitChain().exitProcedure;
    ExitChain().exitProcedure = KitExitProcedure;
  }
  platform::console::SetBreakHandler(CtrlBreak);
}

}  // namespace kit
