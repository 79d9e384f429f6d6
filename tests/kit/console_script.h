// A scripted session for the key-input and prompt tests: a virtual clock, the
// console's scripted sysop keyboard, a scripted FOSSIL driver as the caller's line,
// and the program's end caught as an exception. Keys and caller bytes can be scheduled
// for a later virtual time; the test's idle hook hands them over when the clock has
// got there (the host's idle wait moves the clock from slot to slot meanwhile).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/exit.h"
#include "kit/input.h"
#include "kit/kit_state.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/watchdog.h"
#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "support/exit_capture.h"
#include "support/fossil_responder.h"
#include "support/machine_responder.h"

namespace consolescript {

constexpr uint8_t kFossilReceive = 0x02;
constexpr uint8_t kFossilStatus = 0x03;
constexpr uint8_t kFossilTransmit = 0x0B;

constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kAltD = 0x20;

constexpr uint64_t kSecond = 1000;
constexpr uint64_t kMinute = 60 * kSecond;

struct Scheduled {
  uint64_t atMs = 0;
  std::function<void()> arrive;
};

// What the static idle hook reaches; one session runs at a time.
struct Schedule {
  platform::VirtualClock* clock = nullptr;
  std::vector<Scheduled> pending;
  int idleCalls = 0;
};

inline Schedule& TheSchedule() {
  static Schedule schedule;
  return schedule;
}

// Hands over what has arrived by now; stops a wait that would never end.
inline void ScheduleIdle() {
  Schedule& s = TheSchedule();
  if (++s.idleCalls > 100000) throw exitcapture::ProgramEnded{-1};
  const uint64_t now = s.clock->MonotonicMs();
  std::vector<Scheduled> due;
  std::erase_if(s.pending, [&](Scheduled& item) {
    if (item.atMs > now) return false;
    due.push_back(std::move(item));
    return true;
  });
  for (Scheduled& item : due) item.arrive();
}

class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VDOS_CONSOLE", "none", 1);
    platform::InstallClock(&clock_);
    fossil_.InstallOn(machine_);
    platform::InstallResponder(&machine_);
    Restart();
  }

  // A fresh call at 12:00:00 with a caller on the line and an hour left; for tests
  // that run several cases in a row.
  void Restart() {
    clock_ = platform::VirtualClock{kStart};
    Schedule& s = TheSchedule();
    s = Schedule{};
    s.clock = &clock_;
    fossil_.Script() = testsupport::FossilScript{};
    fossil_.ClearSent();
    fossil_.ClearCalls();
    machine_.ClearIssued();
    platform::console::ResetConsole();
    platform::console::ClearScreen();

    kit::ResetKit();
    InstallHooks();
    kit::Session().LocalMode = false;
    kit::Session().TimeLeft = 60;
  }

  // The fixture's hooks on the freshly reset kit; a fixture with hooks of its own adds them.
  virtual void InstallHooks() { kit::Watchdog().IdleHook = ScheduleIdle; }

  void TearDown() override {
    kit::ResetKit();
    platform::console::ResetConsole();
    platform::InstallResponder(nullptr);
    platform::InstallClock(nullptr);
  }

  uint64_t NowMs() { return clock_.MonotonicMs(); }

  // Local keys (an extended key is 0 then its scan code), typed delayMs from now.
  void Keys(std::string_view codes, uint64_t delayMs = 0) {
    std::string copy(codes);
    At(delayMs, [copy] { platform::console::TypeKeys(copy); });
  }
  void Extended(uint8_t scanCode, uint64_t delayMs = 0) {
    Keys(std::string{'\0', static_cast<char>(scanCode)}, delayMs);
  }
  // Bytes the caller types, delayMs from now.
  void Caller(std::string_view bytes, uint64_t delayMs = 0) {
    std::string copy(bytes);
    At(delayMs, [this, copy] {
      for (char c : copy) fossil_.Script().received.push_back(static_cast<uint8_t>(c));
    });
  }

  // What reached the caller through the driver.
  const std::string& SentText() const { return fossil_.Sent(); }
  // Times at which single characters (0Bh) were sent, for a given character.
  std::vector<uint64_t> SendTimes(uint8_t c) const {
    std::vector<uint64_t> times;
    for (const testsupport::FossilCall& call : fossil_.Calls()) {
      if (call.function == kFossilTransmit && call.in.al() == c) times.push_back(call.atMs);
    }
    return times;
  }

  static constexpr platform::WallTime kStart{2026, 12, 22, 2, 12, 0, 0, 0};
  platform::VirtualClock clock_{kStart};
  testsupport::MachineResponder machine_;
  testsupport::FossilResponder fossil_;
  exitcapture::ExitCapture exitCapture_;

 private:
  void At(uint64_t delayMs, std::function<void()> arrive) {
    const uint64_t at = NowMs() + delayMs;
    if (delayMs == 0) {
      arrive();
    } else {
      TheSchedule().pending.push_back({at, std::move(arrive)});
    }
  }
};

using exitcapture::EndCode;

}  // namespace consolescript
