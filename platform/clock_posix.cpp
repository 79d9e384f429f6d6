// The host clock (local wall time, CLOCK_MONOTONIC, nanosleep) and the virtual clock
// of tests, with the civil-calendar arithmetic both need.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace platform {
namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of that March-based year: 1 March gives 0, 1 January (153 * 10 + 2) / 5 = 306. For
  // 1980-01-01 the function returns 3652.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Without that the era's last day, 146096, would
  // fall in year 400; with it, 145999 / 365 gives 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March: 0 to 9 are March to December, 10 and 11 January and February, whose year is
  // put back up by one below.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

const int64_t kDays1980 = DaysFromCivil(1980, 1, 1);

class HostClock : public Clock {
 public:
  WallTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    WallTime w;
    w.year = static_cast<uint16_t>(local.tm_year + 1900);
    w.month = static_cast<uint8_t>(local.tm_mon + 1);
    w.day = static_cast<uint8_t>(local.tm_mday);
    w.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
    w.hour = static_cast<uint8_t>(local.tm_hour);
    w.minute = static_cast<uint8_t>(local.tm_min);
    // A leap second can come as 60; it is held at 59.
    w.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    w.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
    return w;
  }
  uint64_t MonotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  }
  void Delay(uint32_t delay_ms) override {
    // The split keeps the nanoseconds below one second, as nanosleep demands: 1500 ms become 1 s
    // and 500000000 ns.
    timespec left{static_cast<time_t>(delay_ms / 1000),
                  static_cast<long>(delay_ms % 1000) * 1000000};
    // A signal cuts nanosleep short; the wait still lasts as long as asked.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

HostClock gHostClock;
// Null means the host clock. The pointer is not owned, so an installed clock must live until
// another replaces it.
Clock* gClock = nullptr;

}  // namespace

Clock& TheClock() {
  return gClock != nullptr ? *gClock : gHostClock;
}
void InstallClock(Clock* clock) {
  gClock = clock;
}

VirtualClock::VirtualClock(WallTime start) {
  Set(start);
}

void VirtualClock::Set(WallTime now) {
  int64_t days = DaysFromCivil(now.year, now.month, now.day) - kDays1980;
  startSecondsOfEpochDay_ = days * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
  startHundredths_ = now.hundredths;
  // Now adds only what has elapsed since this mark, so setting the time leaves MonotonicMs
  // undisturbed.
  setAtMs_ = elapsedMs_;
}

WallTime VirtualClock::Now() {
  // Everything is summed in milliseconds so that carries come out by division: from 12:00:00.00,
  // 90500 ms on, the time reads 12:01:30.50.
  int64_t ms = startSecondsOfEpochDay_ * 1000 + startHundredths_ * 10 +
               static_cast<int64_t>(elapsedMs_ - setAtMs_);
  int64_t seconds = ms / 1000;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days + kDays1980, y, m, d);
  WallTime w;
  w.year = static_cast<uint16_t>(y);
  w.month = static_cast<uint8_t>(m);
  w.day = static_cast<uint8_t>(d);
  // 1980-01-01 was a Tuesday.
  w.dayOfWeek = static_cast<uint8_t>(((days + 2) % 7 + 7) % 7);
  w.hour = static_cast<uint8_t>(rest / 3600);
  w.minute = static_cast<uint8_t>(rest / 60 % 60);
  w.second = static_cast<uint8_t>(rest % 60);
  w.hundredths = static_cast<uint8_t>(ms % 1000 / 10);
  return w;
}

}  // namespace platform
