// The remote console under test: a virtual clock that can move on every reading, a PC
// whose INT 14h is the scripted FOSSIL driver, the program's end caught as an
// exception, and helpers that read the local screen's cells at B800h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/kit_state.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/watchdog.h"
#include "platform/base/clock.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/memory.h"
#include "support/fossil_responder.h"
#include "support/machine_responder.h"

namespace remoteconsole {

struct ProgramEnded {
  int code = 0;
};

inline void EndByThrow(int code) {
  throw ProgramEnded{code};
}

// A virtual clock that also moves by stepMs each time the time of day is read (a
// driver that keeps refusing while the seconds tick), and reports every wait.
class SteppingClock : public platform::VirtualClock {
 public:
  using VirtualClock::VirtualClock;
  platform::WallTime Now() override {
    Advance(stepMs);
    return VirtualClock::Now();
  }
  void Delay(uint32_t delayMs) override {
    delays.push_back(delayMs);
    if (onDelay) onDelay(delayMs);
    VirtualClock::Delay(delayMs);
  }

  uint64_t stepMs = 0;
  std::vector<uint32_t> delays;
  std::function<void(uint32_t)> onDelay;
};

// One cell of the local screen (1-based column and row).
inline uint8_t CellChar(int column, int row) {
  return *platform::memory::At(0xB800, static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2));
}
inline uint8_t CellAttr(int column, int row) {
  return *platform::memory::At(0xB800,
                               static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2 + 1));
}
// count characters of a row from column on.
inline std::string RowText(int row, int column = 1, int count = 80) {
  std::string text;
  for (int c = column; c < column + count; ++c) text.push_back(static_cast<char>(CellChar(c, row)));
  return text;
}

class RemoteConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallClock(&clock_);
    fossil_.InstallOn(machine_);
    platform::InstallResponder(&machine_);
    platform::SetProcessEnd(EndByThrow);
    platform::console::ResetConsole();
    platform::console::ClearScreen();

    kit::ResetKit();
    kit::Session().LocalMode = false;
    kit::Session().TimeLeft = 60;
    // The first tick of a run counts a minute; let it pass before the test watches.
    kit::WatchdogTick();
    fossil_.ClearCalls();
    fossil_.ClearSent();
  }

  void TearDown() override {
    // Leave the pipeline as a fresh program has it for whoever runs next.
    kit::ResetKit();
    platform::InstallResponder(nullptr);
    platform::InstallClock(nullptr);
  }

  // Runs f and returns the code the program ended with, or fails when it returned.
  template <typename F>
  static int EndCode(F f) {
    try {
      f();
    } catch (const ProgramEnded& end) {
      return end.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  const std::string& Wire() const { return fossil_.Sent(); }

  SteppingClock clock_{{2026, 12, 22, 2, 12, 0, 0, 0}};
  testsupport::MachineResponder machine_;
  testsupport::FossilResponder fossil_;
};

}  // namespace remoteconsole
