// The virtual clock's calendar arithmetic, the installed clock behind the DOS date and
// time, the host clock's basic promises, the skipping clock, and the clock a real
// program takes from VDOS_CLOCK (this test program started again as a child that waits).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/idle.h"
#include "platform/base/idle_sources.h"
#include "platform/dos/dos.h"
#include "support/run.h"

namespace {

using namespace platform;

constexpr const char* kChildFlag = "--clock-child";

int64_t MsOfDay(const WallTime& w) {
  return ((w.hour * 60 + w.minute) * 60 + w.second) * 1000 + w.hundredths * 10;
}

// The child: one Delay on the clock VDOS_CLOCK chose, then what that clock and the host
// clock say, on one line.
[[noreturn]] void RunChild(uint32_t delayMs) {
  Clock& host = HostClock();
  const uint64_t hostBefore = host.MonotonicMs();
  TheClock().Delay(delayMs);
  const WallTime now = TheClock().Now();
  const uint64_t hostJustBefore = host.MonotonicMs();
  const uint64_t mono = TheClock().MonotonicMs();
  const uint64_t hostAfter = host.MonotonicMs();
  // Signed, within half a day: the host may be read a moment after the clock in force.
  int64_t wallOffset = ((MsOfDay(now) - MsOfDay(host.Now())) % 86400000 + 86400000) % 86400000;
  if (wallOffset > 43200000) wallOffset -= 86400000;
  std::printf(
      "now=%04u-%02u-%02uT%02u:%02u:%02u.%02u dow=%u mono=%llu skipped=%lld skippedAtMost=%lld "
      "hostElapsed=%llu wallOffset=%lld\n",
      now.year, now.month, now.day, now.hour, now.minute, now.second, now.hundredths, now.dayOfWeek,
      static_cast<unsigned long long>(mono),
      static_cast<long long>(mono) - static_cast<long long>(hostAfter),
      static_cast<long long>(mono) - static_cast<long long>(hostJustBefore),
      static_cast<unsigned long long>(hostAfter - hostBefore), static_cast<long long>(wallOffset));
  std::fflush(stdout);
  std::exit(0);
}

// Runs before the test framework's main when started as the child.
const bool kChildStarted = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  bool flag = false;
  while (std::getline(in, argument, '\0')) {
    if (flag) RunChild(static_cast<uint32_t>(std::stoul(argument)));
    flag = argument == kChildFlag;
  }
  return false;
}();

// The number after "name=" in the child's line (-1 when missing).
long long Field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + name.size() + 2);
}

TEST(VirtualClock, RollsOverDaysMonthsAndYears) {
  struct Row {
    const char* label;
    WallTime start;
    uint64_t advanceMs;
    WallTime expected;
  };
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
  clock.Advance(61000);
  EXPECT_EQ(clock.Now().minute, 31);
}

// The wall time is worked out once a second: within one second only the hundredths
// move, and two clocks read in turn each keep their own date.
TEST(VirtualClock, TimesWithinASecondAndTwoClocksInTurn) {
  VirtualClock a({2026, 12, 31, 0, 23, 59, 58, 0});
  VirtualClock b({1990, 3, 1, 0, 6, 0, 0, 0});
  for (int step = 0; step < 250; ++step) {
    const WallTime at = a.Now();
    const WallTime bt = b.Now();
    SCOPED_TRACE(step);
    const int ms = step * 10;
    EXPECT_EQ(at.hundredths, ms % 1000 / 10);
    EXPECT_EQ(at.second, ms < 2000 ? 58 + ms / 1000 : 0);
    EXPECT_EQ(at.year, ms < 2000 ? 2026 : 2027);
    EXPECT_EQ(at.dayOfWeek, ms < 2000 ? 4 : 5);
    EXPECT_EQ(bt.year, 1990);
    EXPECT_EQ(bt.second, ms / 1000);
    EXPECT_EQ(bt.hundredths, ms % 1000 / 10);
    a.Advance(10);
    b.Advance(10);
  }
}

TEST(VirtualClock, InstalledClockServesDosDateAndTime) {
  VirtualClock clock({1999, 12, 31, 0, 23, 59, 59, 99});
  InstallClock(&clock);
  DosDate date = dos::GetDate();
  DosTime time = dos::GetTime();
  EXPECT_EQ(date.year, 1999);
  EXPECT_EQ(date.dayOfWeek, 5);
  EXPECT_EQ(time.hundredths, 99);
  TheClock().Delay(10);
  date = dos::GetDate();
  EXPECT_EQ(date.year, 2000);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(date.dayOfWeek, 6);
  InstallClock(nullptr);
  EXPECT_NE(&TheClock(), &clock);
}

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
  EXPECT_GE(host.MonotonicMs(), a);
}

TEST(ClockSetting, ReadsTheModesAndRefusesTheRest) {
  struct Row {
    const char* value;
    ClockMode mode;
    bool understood;
    WallTime start;
  };
  const Row rows[] = {
      {nullptr, ClockMode::kHost, true, {}},
      {"", ClockMode::kHost, true, {}},
      {"skip", ClockMode::kSkip, true, {}},
      {"virtual,2026-12-22T02:12:00", ClockMode::kVirtual, true, {2026, 12, 22, 2, 2, 12, 0, 0}},
      {"virtual,2024-02-29T23:59:59", ClockMode::kVirtual, true, {2024, 2, 29, 4, 23, 59, 59, 0}},
      {"virtual,1980-01-01T00:00:00", ClockMode::kVirtual, true, {1980, 1, 1, 2, 0, 0, 0, 0}},
      {"SKIP", ClockMode::kHost, false, {}},
      {"skip ", ClockMode::kHost, false, {}},
      {"fast", ClockMode::kHost, false, {}},
      {"virtual", ClockMode::kHost, false, {}},
      {"virtual,", ClockMode::kHost, false, {}},
      {"virtual,2023-02-29T00:00:00", ClockMode::kHost, false, {}},
      {"virtual,2026-04-31T00:00:00", ClockMode::kHost, false, {}},
      {"virtual,2026-13-01T00:00:00", ClockMode::kHost, false, {}},
      {"virtual,2026-12-22T24:00:00", ClockMode::kHost, false, {}},
      {"virtual,2026-12-22T02:60:00", ClockMode::kHost, false, {}},
      {"virtual,1979-12-31T23:59:59", ClockMode::kHost, false, {}},
      {"virtual,2026-12-22 02:12:00", ClockMode::kHost, false, {}},
      {"virtual,2026-12-22T02:12", ClockMode::kHost, false, {}},
      {"virtual,2026-12-22T02:12:00Z", ClockMode::kHost, false, {}},
      {"virtual,+026-12-22T02:12:00", ClockMode::kHost, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value == nullptr ? "(unset)" : row.value);
    const ClockSetting setting = ParseClockSetting(row.value);
    EXPECT_EQ(setting.mode, row.mode);
    EXPECT_EQ(setting.understood, row.understood);
    if (row.mode != ClockMode::kVirtual) continue;
    EXPECT_EQ(setting.start.year, row.start.year);
    EXPECT_EQ(setting.start.month, row.start.month);
    EXPECT_EQ(setting.start.day, row.start.day);
    EXPECT_EQ(setting.start.dayOfWeek, row.start.dayOfWeek);
    EXPECT_EQ(setting.start.hour, row.start.hour);
    EXPECT_EQ(setting.start.minute, row.start.minute);
    EXPECT_EQ(setting.start.second, row.start.second);
  }
}

TEST(SkipClock, FollowsItsBasePlusEveryDelay) {
  VirtualClock base({2026, 12, 22, 0, 23, 59, 58, 0});
  SkipClock clock(base);
  base.Advance(250);
  EXPECT_EQ(clock.MonotonicMs(), 250u);
  clock.Delay(5000);
  EXPECT_EQ(base.TotalDelayedMs(), 250u);  // the wait was skipped, not passed on
  EXPECT_EQ(clock.SkippedMs(), 5000u);
  EXPECT_EQ(clock.MonotonicMs(), 5250u);
  WallTime now = clock.Now();
  EXPECT_EQ(now.day, 23);
  EXPECT_EQ(now.dayOfWeek, 3);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 3);
  EXPECT_EQ(now.hundredths, 25);
  base.Advance(1000);  // time of the world goes on as well
  EXPECT_EQ(clock.MonotonicMs(), 6250u);
  EXPECT_EQ(clock.Now().second, 4);
}

TEST(SkipClock, OverTheHostAnHourOfDelayReturnsAtOnce) {
  SkipClock clock(HostClock());
  const uint64_t hostBefore = HostClock().MonotonicMs();
  clock.Delay(3600000);
  const uint64_t mono = clock.MonotonicMs();
  const uint64_t hostAfter = HostClock().MonotonicMs();
  EXPECT_GE(mono, hostBefore + 3600000);
  EXPECT_LE(mono, hostAfter + 3600000);
  // The wall time is an hour ahead of the host's (modulo the day).
  const int64_t ahead =
      ((MsOfDay(clock.Now()) - MsOfDay(HostClock().Now())) % 86400000 + 86400000) % 86400000;
  EXPECT_NEAR(static_cast<double>(ahead), 3600000.0, 1000.0);
}

// A skipping clock's idle wait blocks for the time left on that clock, not on the host's
// count (which lies a minute behind) and not zero; a virtual clock jumps to the deadline.
TEST(IdleWait, DeadlineCountsOnTheClockInForce) {
  SkipClock skip(HostClock());
  skip.Delay(60000);
  InstallClock(&skip);
  uint64_t deadline = skip.MonotonicMs() + 20;
  EXPECT_FALSE(idle::WaitForInput(deadline));
  EXPECT_GE(skip.MonotonicMs(), deadline);
  EXPECT_EQ(skip.SkippedMs(), 60000u);  // the wait was real, not skipped

  VirtualClock virtualClock;
  InstallClock(&virtualClock);
  deadline = virtualClock.MonotonicMs() + 7 * 60000;
  EXPECT_FALSE(idle::WaitForInput(deadline));
  EXPECT_EQ(virtualClock.MonotonicMs(), deadline);
  InstallClock(nullptr);
}

TEST(IdleWait, InputEndsASkippingClocksWaitAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  idle::AddWaitSource(fds[0]);
  SkipClock skip(HostClock());
  InstallClock(&skip);
  // A deadline an hour away: only the waiting byte can end this wait.
  EXPECT_TRUE(idle::WaitForInput(skip.MonotonicMs() + 3600000));
  EXPECT_EQ(skip.SkippedMs(), 0u);
  InstallClock(nullptr);
  idle::RemoveWaitSource(fds[0]);
  close(fds[0]);
  close(fds[1]);
}

// A real program takes its clock from VDOS_CLOCK: the child waits 5000 ms on it.
TEST(ClockFromEnvironment, ChildDelaysOnTheClockVdosClockChose) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string cwd = "/";

  {
    SCOPED_TRACE("virtual");
    const fixture::RunResult result =
        fixture::Run(self, {kChildFlag, "5000"}, cwd,
                     {{"VDOS_CLOCK", "virtual,2026-12-22T23:59:58"}, {"TZ", "UTC"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("now=2026-12-23T00:00:03.00 dow=3 mono=5000 ", 0), 0u) << result.out;
    EXPECT_LT(Field(result.out, "hostElapsed"), 5000) << result.out;
    EXPECT_EQ(result.err, "");
  }
  {
    SCOPED_TRACE("skip");
    const fixture::RunResult result =
        fixture::Run(self, {kChildFlag, "5000"}, cwd, {{"VDOS_CLOCK", "skip"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // mono is the host's count plus the skipped wait: read between two host readings, it
    // lies within the skipped wait of both, however long a busy machine took between them.
    EXPECT_LE(Field(result.out, "skipped"), 5000) << result.out;
    EXPECT_GE(Field(result.out, "skippedAtMost"), 5000) << result.out;
    EXPECT_LT(Field(result.out, "hostElapsed"), 5000) << result.out;
    EXPECT_NEAR(static_cast<double>(Field(result.out, "wallOffset")), 5000.0, 1000.0) << result.out;
    EXPECT_EQ(result.err, "");
  }
  {
    SCOPED_TRACE("not understood");
    const fixture::RunResult result =
        fixture::Run(self, {kChildFlag, "0"}, cwd, {{"VDOS_CLOCK", "virtual,tomorrow"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err,
              "test_platform: VDOS_CLOCK=virtual,tomorrow is not understood (skip, or "
              "virtual,YYYY-MM-DDTHH:MM:SS): the host clock is used\n");
    EXPECT_EQ(Field(result.out, "skipped"), 0) << result.out;
    EXPECT_NEAR(static_cast<double>(Field(result.out, "wallOffset")), 0.0, 1000.0) << result.out;
  }
}

}  // namespace
