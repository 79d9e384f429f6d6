// The virtual clock's calendar arithmetic, the installed clock behind the DOS date and
// time, and the host clock's basic promises.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/dos.h"

namespace {

using namespace platform;

TEST(VirtualClock, RollsOverDaysMonthsAndYears) {
  struct Row {
    const char* label;
    WallTime start;
    uint64_t advanceMs;
    WallTime expected;
  };
  // WallTime lists year, month, day, weekday, hour, minute, second, hundredths. The starts leave
  // the weekday 0 and the expected rows hold the real one (Sunday is 0), so it must come from the
  // date. In "new year" 59.50 s plus 600 ms is 60.10 s, which carries up to the year and leaves 10
  // hundredths. In "hundredths" 1234 ms gives 1 s and 23, the last 4 ms being cut off. 2100 is
  // divisible by 100 but not by 400, so it has no 29 February; 2000 has one.
  const Row rows[] = {
      {"next day", {2026, 12, 22, 0, 23, 59, 59, 0}, 2000, {2026, 12, 23, 3, 0, 0, 1, 0}},
      {"new year", {2026, 12, 31, 0, 23, 59, 59, 50}, 600, {2027, 1, 1, 5, 0, 0, 0, 10}},
      {"leap day", {2024, 2, 28, 0, 23, 0, 0, 0}, 3600000, {2024, 2, 29, 4, 0, 0, 0, 0}},
      {"no leap 2100", {2100, 2, 28, 0, 12, 0, 0, 0}, 86400000, {2100, 3, 1, 1, 12, 0, 0, 0}},
      {"leap 2000", {2000, 2, 28, 0, 12, 0, 0, 0}, 86400000, {2000, 2, 29, 2, 12, 0, 0, 0}},
      {"hundredths", {1980, 1, 1, 0, 0, 0, 0, 0}, 1234, {1980, 1, 1, 2, 0, 0, 1, 23}},
      {"month end", {2026, 4, 30, 0, 23, 59, 0, 0}, 60000, {2026, 5, 1, 5, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    VirtualClock clock(row.start);
    clock.Advance(row.advanceMs);
    WallTime now = clock.Now();
    EXPECT_EQ(now.year, row.expected.year);
    EXPECT_EQ(now.month, row.expected.month);
    EXPECT_EQ(now.day, row.expected.day);
    EXPECT_EQ(now.dayOfWeek, row.expected.dayOfWeek);
    EXPECT_EQ(now.hour, row.expected.hour);
    EXPECT_EQ(now.minute, row.expected.minute);
    EXPECT_EQ(now.second, row.expected.second);
    EXPECT_EQ(now.hundredths, row.expected.hundredths);
  }
}

TEST(VirtualClock, DelayAdvancesAndSetReplacesTheTime) {
  VirtualClock clock;
  WallTime start = clock.Now();
  EXPECT_EQ(start.year, 2026);
  EXPECT_EQ(start.dayOfWeek, 2);  // 22 December 2026 is a Tuesday
  clock.Delay(1500);
  EXPECT_EQ(clock.MonotonicMs(), 1500u);
  EXPECT_EQ(clock.TotalDelayedMs(), 1500u);
  EXPECT_EQ(clock.Now().second, 1);
  clock.Set({2030, 6, 15, 0, 8, 30, 0, 0});
  WallTime now = clock.Now();
  EXPECT_EQ(now.year, 2030);
  EXPECT_EQ(now.hour, 8);
  EXPECT_EQ(now.second, 0);
  EXPECT_EQ(now.dayOfWeek, 6);            // a Saturday, whatever the caller claimed
  EXPECT_EQ(clock.MonotonicMs(), 1500u);  // monotonic time does not jump with the wall
  // 61 s after 08:30:00 is 08:31:01, so time runs on from the value set.
  clock.Advance(61000);
  EXPECT_EQ(clock.Now().minute, 31);
}

TEST(VirtualClock, InstalledClockServesDosDateAndTime) {
  VirtualClock clock({1999, 12, 31, 0, 23, 59, 59, 99});
  // The installed clock is a local variable, so it must be uninstalled before the test returns.
  InstallClock(&clock);
  DosDate date = dos::GetDate();
  DosTime time = dos::GetTime();
  EXPECT_EQ(date.year, 1999);
  EXPECT_EQ(date.dayOfWeek, 5);
  EXPECT_EQ(time.hundredths, 99);
  // 10 ms is one hundredth, just enough to carry 23:59:59.99 through every field into 1 January
  // 2000.
  TheClock().Delay(10);
  date = dos::GetDate();
  EXPECT_EQ(date.year, 2000);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(date.dayOfWeek, 6);
  InstallClock(nullptr);
  EXPECT_NE(&TheClock(), &clock);
}

// Relies on no clock being installed, which is why the test above ends with InstallClock(nullptr).
TEST(HostClock, GivesAPlausibleTimeAndAMonotonicCount) {
  Clock& host = TheClock();
  WallTime now = host.Now();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hundredths, 99);
  EXPECT_LE(now.dayOfWeek, 6);
  uint64_t a = host.MonotonicMs();
  host.Delay(0);
  // Equality is allowed, since both readings may fall in the same millisecond.
  EXPECT_GE(host.MonotonicMs(), a);
}

}  // namespace
