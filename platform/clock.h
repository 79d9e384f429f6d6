// The one clock of the program: DOS date and time, millisecond waits and a monotonic
// count. The host clock is the default; tests install a VirtualClock so that no test
// sleeps through the program's waits.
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
};

// The clock in force (the host clock unless a test installed another).
Clock& TheClock();
// Installs a clock; nullptr puts the host clock back. The caller keeps ownership.
void InstallClock(Clock* clock);

// A clock that moves only when told to, or when the program waits on it.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(WallTime start = {2026, 12, 22, 2, 12, 0, 0, 0});
  WallTime Now() override;
  uint64_t MonotonicMs() override { return elapsedMs_; }
  void Delay(uint32_t delay_ms) override { Advance(delay_ms); }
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

}  // namespace platform
