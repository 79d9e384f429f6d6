// The session watchdog: every key wait and every output runs WatchdogTick, which reads
// the DOS clock and acts on each new 5-second slot (semaphore check, slot hook, status
// bar repaint) and each new minute (time left, inactivity), then checks the carrier:
// once a hundredth of a second while the door writes, and at the first tick after each
// wait. A check per output would ask the line once per colour change.
// The last slot and minute start at 0, so the first tick of a run counts a minute.
#include "kit/watchdog.h"

#include <cstdint>

#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/multinode.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/termination.h"
#include "platform/base/control_chars.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace kit {

namespace {

using platform::control::kBel;
constexpr uint32_t kInactivityPauseMs = 1000;
constexpr int kLowTimeMinutes = 3;

void CallHook(Procedure hook) {
  if (hook != nullptr) hook();
}

}  // namespace

void ResetWatchdog() {
  Watchdog().timers = WatchdogTimers{};
}

void CarrierCheckDue() {
  Watchdog().timers.carrierDue = true;
}

void MinuteTick() {
  DoorSession& session = Session();
  session.TimeLeft = static_cast<int16_t>(session.TimeLeft - 1);
  CallHook(Watchdog().MinuteHook);
  if (session.StatusBarOn) DrawStatusBar();
  if (session.TimeLeft < kLowTimeMinutes) CallHook(Watchdog().LowTimeHook);
  if (session.TimeLeft < 1) Halt(kTimeLimit);
  if (session.LocalMode || !Watchdog().WaitingForKey) return;

  if (Watchdog().InactivityLeft > 0) --Watchdog().InactivityLeft;
  if (Watchdog().InactivityLeft == 1) {
    SendChar(kBel);  // one minute change to go
  } else if (Watchdog().InactivityLeft == 0) {
    SendChar(kBel);
    SendChar(kBel);
    SendChar(kBel);
    platform::console::Delay(kInactivityPauseMs);
    Halt(kInactivity);
  }
}

void WatchdogTick() {
  WatchdogTimers& timers = Watchdog().timers;
  const platform::DosTime now = platform::dos::GetTime();

  const auto slot = static_cast<uint16_t>((now.minute * 60 + now.second) / 5);
  if (slot != timers.lastSlot) {
    timers.lastSlot = slot;
    RaxitCheckSemaphore();
    CallHook(Watchdog().SlotHook);
    if (Session().StatusBarOn) DrawStatusBar();
  }

  // Remembered before MinuteTick runs, so output from a hook cannot count it twice.
  const auto minute = static_cast<uint16_t>(now.hour * 60 + now.minute);
  if (minute != timers.lastMinute) {
    timers.lastMinute = minute;
    MinuteTick();
  }

  DoorSession& session = Session();
  if (session.LocalMode) return;
  const uint32_t hundredth =
      ((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths;
  if (!timers.carrierDue && hundredth == timers.lastCarrierCheck) return;
  timers.carrierDue = false;
  timers.lastCarrierCheck = hundredth;
  if (!CarrierPresent()) {
    session.LocalMode = true;  // the termination path must not write to a dead line
    Halt(kCarrierLost);
  }
}

}  // namespace kit
