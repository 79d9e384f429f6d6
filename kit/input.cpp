// GetKey: the one way the door reads a key. Local keys come first; an extended local
// key is a sysop control (status-bar pages, snoop) and never reaches the door. Bytes
// from the caller are handed over untranslated, NUL included.
#include <array>
#include <cstdint>

#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "platform/base/clock.h"
#include "platform/base/idle.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace kit {

namespace {

enum class SysopAction { kShowPage, kToggleSnoop };

struct SysopKey {
  uint8_t scanCode;
  SysopAction action;
  uint8_t page;
};

// Scan codes of the extended keys the sysop uses; F10 (page 10) hides the bar.
constexpr std::array<SysopKey, 11> kSysopKeys{{
    {0x3B, SysopAction::kShowPage, 1},
    {0x3C, SysopAction::kShowPage, 2},
    {0x3D, SysopAction::kShowPage, 3},
    {0x3E, SysopAction::kShowPage, 4},
    {0x3F, SysopAction::kShowPage, 5},
    {0x40, SysopAction::kShowPage, 6},
    {0x41, SysopAction::kShowPage, 7},
    {0x42, SysopAction::kShowPage, 8},
    {0x43, SysopAction::kShowPage, 9},
    {0x44, SysopAction::kShowPage, 10},
    {0x20, SysopAction::kToggleSnoop, 0},  // Alt-D
}};

void HandleSysopKey(uint8_t scanCode) {
  for (const SysopKey& key : kSysopKeys) {
    if (key.scanCode != scanCode) continue;
    if (key.action == SysopAction::kShowPage) {
      SelectStatusPage(key.page);
    } else {
      // Without a caller the sysop's screen is the only view, so snoop stays on.
      Output().SnoopOn = Session().LocalMode ? true : !Output().SnoopOn;
      DrawStatusBar();
    }
    return;
  }
}

constexpr uint32_t kSlotMs = 5000;

bool KeyOrCharWaiting() {
  return (!Session().LocalMode && CharWaiting()) || platform::console::KeyPressed();
}

// Nothing changes for the watchdog between two 5-second slots (a minute ends on a slot
// boundary too), and the wait ends at once on a key or a caller byte (or a dropped
// line), so sleeping in the host until the next slot is due misses nothing.
void WaitForNextEvent() {
  const platform::DosTime now = platform::dos::GetTime();
  const uint32_t intoSlot = (now.second % 5) * 1000u + now.hundredths * 10u;
  platform::idle::WaitForInput(platform::TheClock().MonotonicMs() + (kSlotMs - intoSlot));
}

}  // namespace

uint16_t LockWaiting(platform::DosHandle handle, uint32_t offset, uint32_t length) {
  for (;;) {
    const uint16_t result =
        platform::dos::LockRegion(handle, offset, length, platform::dos::LockWait::kBackground);
    if (result != platform::kDosLockViolation) return result;
    WatchdogTick();
    if (Watchdog().IdleHook != nullptr) Watchdog().IdleHook();
    WaitForNextEvent();
  }
}

uint8_t GetKey() {
  uint8_t key = 0;
  while (key == 0) {
    WatchdogTick();
    Watchdog().InactivityLeft = Watchdog().InactivityMinutes;

    for (;;) {
      Watchdog().WaitingForKey = true;
      WatchdogTick();
      Watchdog().WaitingForKey = false;
      if (Watchdog().IdleHook != nullptr) Watchdog().IdleHook();
      if (KeyOrCharWaiting()) break;
      WaitForNextEvent();
      CarrierCheckDue();
    }

    if (platform::console::KeyPressed()) {
      key = platform::console::ReadKey();
      if (key == 0) HandleSysopKey(platform::console::ReadKey());
      continue;
    }

    WatchdogTick();
    return ReadRemoteChar();  // whatever its value, NUL too
  }
  return key;
}

}  // namespace kit
