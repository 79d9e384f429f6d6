// The session watchdog: every key wait and every output runs WatchdogTick, which counts
// 5-second slots and minutes and checks the carrier, the time limit and inactivity; and
// the hooks the waits call (idle while a wait has nothing, each minute, each slot, and
// when time runs low).
#pragma once

#include <cstdint>

#include "kit/exit.h"

namespace kit {

// Points of extension, set at start-up.
extern Procedure IdleHook;
extern Procedure MinuteHook;
extern Procedure SlotHook;
extern Procedure LowTimeHook;

extern uint8_t InactivityMinutes;
extern uint8_t InactivityLeft;
extern bool WaitingForKey;

void WatchdogTick();
void MinuteTick();
// Last slot and minute back to 0 (InitBrovek).
void ResetWatchdog();
// The hooks, the inactivity counts and the timers as a fresh program has them.
void ResetWatchdogState();
// The next WatchdogTick checks the carrier whatever the clock says (after a wait).
void CarrierCheckDue();

}  // namespace kit
