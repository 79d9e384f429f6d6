// Key input: GetKey takes the next key from the caller or the local keyboard (extended
// local keys are the sysop's controls); its waits run the watchdog (kit/watchdog.h).
#pragma once

#include <cstdint>

// The screen writers reach the watchdog their output runs through here too.
#include "kit/watchdog.h"
#include "platform/dos/dos.h"

namespace kit {

uint8_t GetKey();
// Takes a region lock that another node may hold for a long time (a whole transfer). The
// watchdog runs while it waits, so a lost carrier or the time limit ends the program as
// usual; nothing is shown. Returns the DOS result of the lock.
uint16_t LockWaiting(platform::DosHandle handle, uint32_t offset, uint32_t length);

}  // namespace kit
