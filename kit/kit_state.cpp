// The kit's one owner of state, created on first use so that every start value is in
// force before any start-up step reads it; see kit_state.h.
#include "kit/kit_state.h"

namespace kit {

KitState& Kit() {
  static KitState state;
  return state;
}

void ResetKit() {
  Kit() = KitState{};
}

DoorSession& Session() {
  return Kit().session;
}
DebugLogState& DebugLogging() {
  return Kit().debugLog;
}
DropFileState& DropFiles() {
  return Kit().dropFile;
}
OutputState& Output() {
  return Kit().output;
}
LocalAnsiState& AnsiState() {
  return Kit().ansi;
}
KeptRenditions& AnsiMemo() {
  return Kit().ansiMemo;
}
WatchdogState& Watchdog() {
  return Kit().watchdog;
}
StatusBarState& StatusBar() {
  return Kit().statusBar;
}
LineInputState& LineInput() {
  return Kit().lineInput;
}
FossilState& Fossil() {
  return Kit().fossil;
}
HostState& Host() {
  return Kit().host;
}
WindowState& Windows() {
  return Kit().windows;
}
ExitState& Exit() {
  return Kit().exit;
}
ExitProcedures& ExitChain() {
  return Kit().exitChain;
}

}  // namespace kit
