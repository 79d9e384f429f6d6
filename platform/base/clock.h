// The one clock of the program: DOS date and time, millisecond waits and a monotonic
// count. The host clock is the default; tests install a VirtualClock so that no test
// sleeps through the program's waits.
//
// A real program (a child of an end-to-end test, a scripted demo) cannot have a clock
// installed, so it takes one from VDOS_CLOCK, read once when the clock is first used:
//
//   unset, empty   the host clock.
//   skip           the host clock, except that every Delay returns at once and moves
//                  the clock on by its length. Waits for input still block for real
//                  (until the key, the line or the deadline on this clock), because
//                  they wait for someone outside the program.
//   virtual,YYYY-MM-DDTHH:MM:SS
//                  a VirtualClock starting at that local time: the time stamps of a
//                  run are known in advance. Nothing ever blocks: a wait for input
//                  looks once and jumps to its deadline, so an idle program races
//                  through its minutes (the inactivity and time limits come at once).
//                  Only for runs that never wait for a person or a slower peer.
//
// Any other value is not understood: a line on standard error, and the host clock.
#pragma once

#include <cstdint>

namespace platform {

struct WallTime {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t dayOfWeek = 0;  // 0 = Sunday
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() = 0;
  // Milliseconds since an arbitrary start; never goes back.
  virtual uint64_t MonotonicMs() = 0;
  // Waits at least delay_ms.
  virtual void Delay(uint32_t delay_ms) = 0;
  // True when no wait may block the host: a wait for input looks once and the clock
  // jumps to its deadline.
  virtual bool NeverBlocks() const { return false; }
};

// The clock in force (the one VDOS_CLOCK chose unless a test installed another).
Clock& TheClock();
// Installs a clock; nullptr puts the chosen clock back. The caller keeps ownership.
void InstallClock(Clock* clock);
// The host's own clock, whatever is in force.
Clock& HostClock();

// A clock that moves only when told to, or when the program waits on it.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(WallTime start = {2026, 12, 22, 2, 12, 0, 0, 0});
  WallTime Now() override;
  uint64_t MonotonicMs() override { return elapsedMs_; }
  void Delay(uint32_t delay_ms) override { Advance(delay_ms); }
  bool NeverBlocks() const override { return true; }
  void Advance(uint64_t ms) { elapsedMs_ += ms; }
  // Replaces the wall time (dayOfWeek is derived); the monotonic count goes on.
  void Set(WallTime now);
  uint64_t TotalDelayedMs() const { return elapsedMs_; }

 private:
  int64_t startSecondsOfEpochDay_ = 0;  // seconds since 1980-01-01 of the start
  int64_t startHundredths_ = 0;
  uint64_t setAtMs_ = 0;  // elapsedMs_ when the wall time was last set
  uint64_t elapsedMs_ = 0;
};

// A clock that runs with base but skips its own waits: Now and MonotonicMs are the
// base's plus every Delay so far, and Delay returns at once.
class SkipClock : public Clock {
 public:
  explicit SkipClock(Clock& base) : base_(base) {}
  WallTime Now() override;
  uint64_t MonotonicMs() override { return base_.MonotonicMs() + skippedMs_; }
  void Delay(uint32_t delay_ms) override { skippedMs_ += delay_ms; }
  uint64_t SkippedMs() const { return skippedMs_; }

 private:
  Clock& base_;
  uint64_t skippedMs_ = 0;
};

enum class ClockMode { kHost, kSkip, kVirtual };

struct ClockSetting {
  ClockMode mode = ClockMode::kHost;
  WallTime start{};        // kVirtual: the start time (dayOfWeek derived)
  bool understood = true;  // false: the value was not understood (kHost then)
};

// What a VDOS_CLOCK value asks for; nullptr and "" are the host clock.
ClockSetting ParseClockSetting(const char* value);

}  // namespace platform
