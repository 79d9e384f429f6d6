// The session watchdog: every key wait and every output runs WatchdogTick, which counts
// 5-second slots and minutes and checks the carrier, the time limit and inactivity; and
// the hooks the waits call (idle while a wait has nothing, each minute, each slot, and
// when time runs low).
#pragma once

#include <cstdint>

#include "kit/exit.h"

namespace kit {

// What the watchdog last saw of the clock.
struct WatchdogTimers {
  static constexpr uint32_t kNever = 0xFFFFFFFF;
  uint16_t lastSlot = 0;               // 5-second slot of the hour, 0-719
  uint16_t lastMinute = 0;             // minute of the day, 0-1439
  uint32_t lastCarrierCheck = kNever;  // hundredth of the day of the last carrier check
  bool carrierDue = true;
};

// The watchdog's state, one part of the kit's (kit/kit_state.h).
struct WatchdogState {
  // Points of extension, set at start-up; they do nothing until InitBrovek sets them.
  Procedure IdleHook = DoNothing;
  Procedure MinuteHook = DoNothing;
  Procedure SlotHook = DoNothing;
  Procedure LowTimeHook = DoNothing;

  uint8_t InactivityMinutes = 5;
  uint8_t InactivityLeft = 5;
  bool WaitingForKey = false;
  WatchdogTimers timers;
};
WatchdogState& Watchdog();

void WatchdogTick();
void MinuteTick();
// Last slot and minute back to 0 (InitBrovek).
void ResetWatchdog();
// The next WatchdogTick checks the carrier whatever the clock says (after a wait).
void CarrierCheckDue();

}  // namespace kit
