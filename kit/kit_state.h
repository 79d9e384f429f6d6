// The kit's program-wide state has one reset: the session record, the output pipeline's
// colours and snoop, the local ANSI interpreter, the watchdog's hooks and timers, the
// status bar, the FOSSIL flags, the window manager's settings and the exit path, all
// back to how a freshly started program has them. Start-up and test fixtures call it.
#pragma once

namespace kit {

void ResetKit();

}  // namespace kit
