// The kit's one reset; see kit_state.h.
#include "kit/kit_state.h"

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

void ResetKit() {
  Session() = DoorSession{};
  ResetOutput();
  AnsiState() = LocalAnsiState{};
  ResetWatchdogState();
  ClearStatusLines();
  InputBuffer.clear();
  FossilFound = false;
  FossilInitFunction = 0x1C;
  RecordFileMode = kRecordFileModeShared;
  ResetWindows();
  ResetExit();
}

}  // namespace kit
