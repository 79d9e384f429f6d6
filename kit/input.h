// Key input and the session watchdog: GetKey takes the next key from the caller or the
// local keyboard (extended local keys are the sysop's controls); every key wait and
// every output runs WatchdogTick, which counts 5-second slots and minutes and checks
// the carrier, the time limit and inactivity.
#pragma once

#include <cstdint>

namespace kit {

extern uint8_t InactivityMinutes;
extern uint8_t InactivityLeft;
extern bool WaitingForKey;

uint8_t GetKey();
void WatchdogTick();
void MinuteTick();
// Last slot and minute back to 0 (InitBrovek).
void ResetWatchdog();
// The next WatchdogTick checks the carrier whatever the clock says (after a wait).
void CarrierCheckDue();

}  // namespace kit
