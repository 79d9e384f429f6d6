// GetKey: the one way the door reads a key. Local keys come first; an extended local
// key is a sysop control (status-bar pages, snoop) and never reaches the door. Bytes
// from the caller are handed over untranslated, NUL included.
#include <array>
#include <cstdint>

#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/key_source.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "platform/console.h"

namespace kit {

KeyPressedFn LocalKeyPressed = platform::console::KeyPressed;
ReadKeyFn LocalReadKey = platform::console::ReadKey;

void UseConsoleKeyboard() {
  LocalKeyPressed = platform::console::KeyPressed;
  LocalReadKey = platform::console::ReadKey;
}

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
      SnoopOn = Session().LocalMode ? true : !SnoopOn;
      DrawStatusBar();
    }
    return;
  }
}

bool RemoteCharWaiting() {
  return !Session().LocalMode && CharWaiting();
}

}  // namespace

uint8_t GetKey() {
  uint8_t key = 0;
  while (key == 0) {
    WatchdogTick();
    InactivityLeft = InactivityMinutes;

    // The idle hook blocks in the host until the line, the keyboard or the clock
    // needs the door, so this loop does not spin.
    do {
      WaitingForKey = true;
      WatchdogTick();
      WaitingForKey = false;
      if (IdleHook != nullptr) IdleHook();
    } while (!RemoteCharWaiting() && !LocalKeyPressed());

    if (LocalKeyPressed()) {
      key = LocalReadKey();
      if (key == 0) HandleSysopKey(LocalReadKey());
      continue;
    }

    WatchdogTick();
    return ReadRemoteChar();  // whatever its value, NUL too
  }
  return key;
}

}  // namespace kit
