// The host clock (local wall time, CLOCK_MONOTONIC, nanosleep), the virtual and the
// skipping clock, the choice among them by VDOS_CLOCK, and the civil-calendar
// arithmetic they share.
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/diagnostics.h"

namespace platform {
namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last: January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so the 399 makes it round down for negative years and keeps
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 2 / 5 + 0 = 0, and 29 February gives 1685 /
  // 5 + 28 = 365.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil; ParseStart relies on the two agreeing to detect days that do not
// exist.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365, so that the last day of a leap
  // year does not count as the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Back to a year that starts in January, undoing the shift made in DaysFromCivil.
  y += m <= 2;
}

// Constant-initialised: a clock used by another file's static initialiser needs it too.
constexpr int64_t kDays1980 = DaysFromCivil(1980, 1, 1);

// Milliseconds since 1980-01-01 00:00 of a wall time (its dayOfWeek is ignored).
int64_t MsSince1980(const WallTime& w) {
  // Both day counts start at 1970, and kDays1980 is 3652, so 1980-01-01 gives day 0.
  const int64_t days = DaysFromCivil(w.year, w.month, w.day) - kDays1980;
  const int64_t seconds = days * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
  return seconds * 1000 + w.hundredths * 10;
}

// The inverse of MsSince1980, with dayOfWeek filled in. Expects ms to be 0 or more: / and %
// truncate toward zero, so an earlier moment would give a negative time of day.
WallTime WallTimeAt(int64_t ms) {
  const int64_t seconds = ms / 1000;
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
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
  // Cut, not rounded: 1239 ms gives second 1 and hundredth 23.
  w.hundredths = static_cast<uint8_t>(ms % 1000 / 10);
  return w;
}

// The wall time of a count of milliseconds, worked out once per second of the count:
// the watchdog and the output pipeline ask many times a second.
class WallTimeOfSecond {
 public:
  WallTime At(int64_t ms) {
    const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != second_) {
      second_ = second;
      time_ = WallTimeAt(second * 1000);
    }
    WallTime w = time_;
    w.hundredths = static_cast<uint8_t>((ms - second * 1000) / 10);
    return w;
  }

 private:
  int64_t second_ = INT64_MIN;
  WallTime time_{};
};

class PosixClock : public Clock {
 public:
  // Local time is converted only when the host's second changes.
  WallTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second_ || !converted_) {
      struct tm local {};
      localtime_r(&now.tv_sec, &local);
      time_.year = static_cast<uint16_t>(local.tm_year + 1900);
      time_.month = static_cast<uint8_t>(local.tm_mon + 1);
      time_.day = static_cast<uint8_t>(local.tm_mday);
      time_.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
      time_.hour = static_cast<uint8_t>(local.tm_hour);
      time_.minute = static_cast<uint8_t>(local.tm_min);
      time_.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
      second_ = now.tv_sec;
      converted_ = true;
    }
    WallTime w = time_;
    w.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
    return w;
  }
  uint64_t MonotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  }
  void Delay(uint32_t delay_ms) override {
    // The kernel may let a sleep run on by its timer slack (50 us by default) to wake
    // several together; a timed pause on the caller's screen ends when it was asked to.
    // The slack is each thread's own.
    static thread_local bool precise = false;
    if (!precise) {
      precise = true;
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    timespec left{static_cast<time_t>(delay_ms / 1000),
                  static_cast<long>(delay_ms % 1000) * 1000000};
    // A signal cuts nanosleep short; the wait still lasts as long as asked.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  time_t second_ = 0;
  bool converted_ = false;
  WallTime time_{};
};

PosixClock gHostClock;
// The installed clock, not owned; null makes TheClock fall back to ChosenClock.
Clock* gClock = nullptr;

// Reads exactly digits decimal digits at text; false when one is not a digit.
bool ReadNumber(const char*& text, int digits, int& value) {
  value = 0;
  for (int k = 0; k < digits; ++k, ++text) {
    // The terminating null is no digit either, so a short string stops here and is not read past
    // its end.
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
  }
  return true;
}

bool ReadSeparator(const char*& text, char separator) {
  if (*text != separator) return false;
  ++text;
  return true;
}

// YYYY-MM-DDTHH:MM:SS within the years a DOS date can hold.
bool ParseStart(const char* text, WallTime& start) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The chain stops at the first mismatch, and the last test refuses anything after the seconds.
  const bool read =
      ReadNumber(text, 4, year) && ReadSeparator(text, '-') && ReadNumber(text, 2, month) &&
      ReadSeparator(text, '-') && ReadNumber(text, 2, day) && ReadSeparator(text, 'T') &&
      ReadNumber(text, 2, hour) && ReadSeparator(text, ':') && ReadNumber(text, 2, minute) &&
      ReadSeparator(text, ':') && ReadNumber(text, 2, second) && *text == '\0';
  // The month must be in range before the calendar functions see it; the day's upper limit is
  // checked below.
  if (!read || year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  // A day past the month's end would roll over silently; refuse it instead.
  const int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days, y, m, d);
  // 2023-02-30 comes back as 2 March, so the month differs and the value is refused.
  if (static_cast<int>(m) != month || static_cast<int>(d) != day) return false;
  // The round trip through milliseconds derives dayOfWeek, which the text does not give.
  start = WallTimeAt(MsSince1980({static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                  static_cast<uint8_t>(day), 0, static_cast<uint8_t>(hour),
                                  static_cast<uint8_t>(minute), static_cast<uint8_t>(second), 0}));
  return true;
}

// The clock VDOS_CLOCK asks for, chosen at its first use.
Clock& ChosenClock() {
  static SkipClock skip(gHostClock);
  static VirtualClock virtualClock;
  // The lambda runs once, on the first call; a later change of the variable has no effect.
  static Clock* const chosen = []() -> Clock* {
    const char* value = getenv("VDOS_CLOCK");
    const ClockSetting setting = ParseClockSetting(value);
    // A null value counts as understood, so value is not null where the message is built from it.
    if (!setting.understood) {
      Tell("VDOS_CLOCK=" + std::string(value) +
           " is not understood (skip, or virtual,YYYY-MM-DDTHH:MM:SS): the host clock is used");
    }
    switch (setting.mode) {
      case ClockMode::kSkip:
        return &skip;
      case ClockMode::kVirtual:
        virtualClock.Set(setting.start);
        return &virtualClock;
      case ClockMode::kHost:
        break;
    }
    return &gHostClock;
  }();
  return *chosen;
}

}  // namespace

// An installed clock comes first, and VDOS_CLOCK is not even read while one is in place.
Clock& TheClock() {
  return gClock != nullptr ? *gClock : ChosenClock();
}
void InstallClock(Clock* clock) {
  gClock = clock;
}
Clock& HostClock() {
  return gHostClock;
}

ClockSetting ParseClockSetting(const char* value) {
  ClockSetting setting;
  if (value == nullptr || *value == '\0') return setting;
  if (strcmp(value, "skip") == 0) {
    setting.mode = ClockMode::kSkip;
    return setting;
  }
  constexpr char kVirtualPrefix[] = "virtual,";
  // sizeof counts the terminating null, hence the - 1: eight characters are compared and skipped.
  if (strncmp(value, kVirtualPrefix, sizeof kVirtualPrefix - 1) == 0 &&
      ParseStart(value + sizeof kVirtualPrefix - 1, setting.start)) {
    setting.mode = ClockMode::kVirtual;
    return setting;
  }
  // mode is still kHost here, since it is changed only once a value has been accepted.
  setting.understood = false;
  return setting;
}

WallTime SkipClock::Now() {
  thread_local WallTimeOfSecond wallTime;
  return wallTime.At(MsSince1980(base_.Now()) + static_cast<int64_t>(skippedMs_));
}

VirtualClock::VirtualClock(WallTime start) {
  Set(start);
}

void VirtualClock::Set(WallTime now) {
  const int64_t ms = MsSince1980(now);
  startSecondsOfEpochDay_ = ms / 1000;
  startHundredths_ = ms % 1000 / 10;
  // Now adds only the time elapsed since this mark: set at 5000 and read at 6500, the clock shows
  // the given time plus 1.5 s.
  setAtMs_ = elapsedMs_;
}

WallTime VirtualClock::Now() {
  thread_local WallTimeOfSecond wallTime;
  return wallTime.At(startSecondsOfEpochDay_ * 1000 + startHundredths_ * 10 +
                     static_cast<int64_t>(elapsedMs_ - setAtMs_));
}

}  // namespace platform
