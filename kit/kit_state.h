// What the kit keeps for the program's lifetime, in one owner with named parts: the
// session record, the debug log's guards, where a missing drop file was looked for, the
// output pipeline's colours and snoop, the local ANSI interpreter, the watchdog's hooks
// and timers, the status bar, line input, the FOSSIL flags, the record files' open mode,
// the window manager's settings and the exit path. Each part's record is declared beside
// the code that uses it; one reset puts all of them back to how a freshly started
// program has them, and start-up and test fixtures call it.
#pragma once

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/host_detect.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/watchdog.h"
#include "kit/windows.h"

namespace kit {

struct KitState {
  DoorSession session;
  DebugLogState debugLog;
  DropFileState dropFile;
  OutputState output;
  LocalAnsiState ansi;
  KeptRenditions ansiMemo;
  WatchdogState watchdog;
  StatusBarState statusBar;
  LineInputState lineInput;
  FossilState fossil;
  HostState host;
  WindowState windows;
  ExitState exit;
  ExitProcedures exitChain;
};

KitState& Kit();

// Everything back to how a freshly started program has it.
void ResetKit();

}  // namespace kit
