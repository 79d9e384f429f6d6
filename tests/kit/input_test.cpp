// GetKey and the watchdog against a scripted sysop keyboard and caller line on a
// virtual clock: minutes and slots, the time limit, inactivity, carrier loss, the
// sysop's keys and which side's key is taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console_script.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/watchdog.h"
#include "platform/console/console.h"
#include "platform/memory/memory.h"
#include "support/screen_rows.h"

namespace {

using consolescript::EndCode;
using consolescript::kAltD;
using consolescript::kF1;
using consolescript::kF10;
using consolescript::kMinute;
using consolescript::ScriptedSession;
using testsupport::ScreenRow;

constexpr uint8_t kBel = 7;

// Reads the attribute byte of a cell in colour text memory: 80 cells a row, two bytes a cell,
// character first. Row and column count from 1. Row 24, column 1 is at 23 * 80 * 2 + 1 = 3681; row
// 25, column 80 is at 3999, the last byte of the page.
uint8_t ScreenAttribute(int row, int column) {
  const auto offset = static_cast<uint16_t>(((row - 1) * 80 + (column - 1)) * 2 + 1);
  return *platform::memory::At(0xB800, offset);
}

// The hooks are functions without arguments, so their counts live outside the fixture and would
// carry over from test to test if SetUp did not clear them.
int slotCalls = 0;
int minuteCalls = 0;
int lowTimeCalls = 0;
void CountSlot() {
  ++slotCalls;
}
void CountMinute() {
  ++minuteCalls;
}
void CountLowTime() {
  ++lowTimeCalls;
}

// A scripted session whose three watchdog hooks count their calls. The hooks go in through the
// InstallHooks override, which the base class calls, after the base class has installed its own.
class Watchdog : public ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    slotCalls = minuteCalls = lowTimeCalls = 0;
  }
  void InstallHooks() override {
    ScriptedSession::InstallHooks();
    kit::Watchdog().SlotHook = CountSlot;
    kit::Watchdog().MinuteHook = CountMinute;
    kit::Watchdog().LowTimeHook = CountLowTime;
  }
};

// The first tick has no earlier minute to compare with and counts one at once. That is why time
// totals in these tests are one more than the minutes passed.
TEST_F(Watchdog, FirstTickOfTheRunCountsAMinute) {
  kit::Session().TimeLeft = 10;
  kit::WatchdogTick();
  EXPECT_EQ(kit::Session().TimeLeft, 9);
  EXPECT_EQ(minuteCalls, 1);
  kit::WatchdogTick();
  EXPECT_EQ(kit::Session().TimeLeft, 9) << "one minute per change of the clock's minute";
  clock_.Advance(kMinute);
  kit::WatchdogTick();
  EXPECT_EQ(kit::Session().TimeLeft, 8);
}

TEST_F(Watchdog, CountsFiveSecondSlotsAndMinutesNeverMoreThanOnePerTick) {
  kit::Session().TimeLeft = 100;
  for (int second = 0; second <= 60; ++second) {
    kit::WatchdogTick();
    clock_.Advance(1000);
  }
  // 12:00:00 is slot 0, the start value, so the slots counted are 12:00:05 .. 12:01:00.
  EXPECT_EQ(slotCalls, 12);
  // One for the first tick at 12:00:00 and one for the change at 12:01:00.
  EXPECT_EQ(minuteCalls, 2);

  clock_.Advance(10 * kMinute);  // time spent outside the door
  kit::WatchdogTick();
  // Ten minutes went by between two ticks but count as one, so TimeLeft is 100 - 3 = 97.
  EXPECT_EQ(minuteCalls, 3);
  EXPECT_EQ(kit::Session().TimeLeft, 97);
}

TEST_F(Watchdog, TimeLimitEndsTheProgramAlsoOutsideAKeyWait) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local mode" : "with a caller");
    Restart();
    lowTimeCalls = 0;
    kit::Session().LocalMode = local;
    // From 2, the first tick leaves 1 and calls the low-time hook. The second falls in the same
    // minute and does nothing. After the advance the count reaches 0: the hook is called again and
    // the program ends with reason 2.
    kit::Session().TimeLeft = 2;
    kit::WatchdogTick();
    EXPECT_EQ(kit::Session().TimeLeft, 1);
    EXPECT_EQ(lowTimeCalls, 1);
    kit::WatchdogTick();
    clock_.Advance(kMinute);
    EXPECT_EQ(EndCode([] { kit::WatchdogTick(); }), 2);
    EXPECT_EQ(lowTimeCalls, 2);
  }
}

// Six minutes of ticks without a GetKey leave the inactivity count at its full 5 and send no bell,
// while the time limit would still run.
TEST_F(Watchdog, InactivityCountsOnlyWhileAKeyWaitRuns) {
  kit::WatchdogTick();
  for (int minute = 1; minute <= 6; ++minute) {
    clock_.Advance(kMinute);
    kit::WatchdogTick();
  }
  EXPECT_EQ(kit::Watchdog().InactivityLeft, 5);
  EXPECT_TRUE(SentText().empty());
}

TEST_F(Watchdog, SilentCallerGetsOneWarningBellThenThreeAndReasonThree) {
  // Whether the wait starts on a minute or seconds before one, the bells come at the
  // fourth and fifth minute change the wait sees.
  for (uint64_t startMs : {uint64_t{0}, uint64_t{55000}}) {
    SCOPED_TRACE("wait starts " + std::to_string(startMs) + " ms into the minute");
    Restart();
    clock_.Advance(startMs);
    EXPECT_EQ(EndCode([] { kit::GetKey(); }), 3);

    EXPECT_EQ(SentText(), "\a\a\a\a");
    EXPECT_EQ(SendTimes(kBel),
              (std::vector<uint64_t>{4 * kMinute, 5 * kMinute, 5 * kMinute, 5 * kMinute}));
    EXPECT_EQ(clock_.MonotonicMs(), 5 * kMinute + 1000) << "one second after the bells";
    // Six minutes off 60: one for the first tick and five for the minute changes.
    EXPECT_EQ(kit::Session().TimeLeft, 54);
  }
}

TEST_F(Watchdog, KeyBeforeTheLimitStartsTheCountAgain) {
  // Script times count from the moment the key is queued, so 'a' comes at 4:30 and 'b', queued
  // then, at 8:55, five seconds before its wait would end.
  Caller("a", 4 * kMinute + 30000);  // after the warning bell
  EXPECT_EQ(kit::GetKey(), 'a');
  EXPECT_EQ(SendTimes(kBel), (std::vector<uint64_t>{4 * kMinute}));
  // This wait starts at 4:30, so its fifth minute change comes at 9:00.
  Caller("b", 4 * kMinute + 25000);
  EXPECT_EQ(kit::GetKey(), 'b');
  // The second wait sees minute changes at 5:00, 6:00, 7:00 and 8:00, and the fourth brings the
  // bell.
  EXPECT_EQ(SendTimes(kBel), (std::vector<uint64_t>{4 * kMinute, 8 * kMinute}));
  EXPECT_EQ(SentText(), "\a\a");
}

TEST_F(Watchdog, NoInactivityLimitAndNoDriverInLocalMode) {
  kit::Session().LocalMode = true;
  Caller("x");
  // Twelve minutes is well past the five that end a wait with a caller.
  Keys("k", 12 * kMinute);
  EXPECT_EQ(kit::GetKey(), 'k');
  // Twelve minute changes plus the one counted by the first tick.
  EXPECT_EQ(kit::Session().TimeLeft, 60 - 13);
  EXPECT_EQ(machine_.CountFunction(0x14, consolescript::kFossilReceive), 0);
  EXPECT_EQ(machine_.CountFunction(0x14, consolescript::kFossilStatus), 0);
  // The caller's 'x' is still in the queue: local mode never reads the line.
  EXPECT_EQ(fossil_.Script().received.size(), 1u);
  EXPECT_TRUE(fossil_.Calls().empty()) << "no driver call at all";
}

// The session starts with a caller. When the carrier is found gone, it is in local mode by the
// time the program ends, and no receive call has been made.
TEST_F(Watchdog, CarrierLossEndsWithReasonOneInLocalMode) {
  fossil_.Script().carrier = false;
  EXPECT_EQ(EndCode([] { kit::GetKey(); }), 1);
  EXPECT_TRUE(kit::Session().LocalMode);
  EXPECT_EQ(machine_.CountFunction(0x14, consolescript::kFossilReceive), 0);
}

TEST_F(Watchdog, CarrierIsAskedOncePerHundredthWhileWritingAndAfterEveryWait) {
  kit::WatchdogTick();
  const int first = machine_.CountFunction(0x14, consolescript::kFossilStatus);
  EXPECT_EQ(first, 1);
  for (int i = 0; i < 50; ++i) kit::WatchdogTick();  // the same hundredth: not again
  EXPECT_EQ(machine_.CountFunction(0x14, consolescript::kFossilStatus), first);
  clock_.Advance(10);
  kit::WatchdogTick();
  EXPECT_EQ(machine_.CountFunction(0x14, consolescript::kFossilStatus), first + 1);
  kit::CarrierCheckDue();  // a wait came: looked at again at once
  kit::WatchdogTick();
  EXPECT_EQ(machine_.CountFunction(0x14, consolescript::kFossilStatus), first + 2);

  fossil_.Script().carrier = false;
  // Without this step the tick would fall in a hundredth already checked, and the loss would go
  // unnoticed.
  clock_.Advance(10);
  EXPECT_EQ(EndCode([] { kit::WatchdogTick(); }), 1);
}

TEST_F(Watchdog, CarrierIsNotCheckedInLocalMode) {
  kit::Session().LocalMode = true;
  fossil_.Script().carrier = false;
  Keys("q", 20000);
  EXPECT_EQ(kit::GetKey(), 'q');
}

// A fixture without the counting hooks, for tests of the keys themselves.
class GetKeyTest : public ScriptedSession {};

TEST_F(GetKeyTest, LocalKeyWinsOverACallerByteArrivingTogether) {
  Keys("L");
  Caller("R");
  EXPECT_EQ(kit::GetKey(), 'L');
  // The caller's byte is put off, not lost.
  EXPECT_EQ(kit::GetKey(), 'R');
}

TEST_F(GetKeyTest, CallerBytesAreNotTranslated) {
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  Caller(std::string_view("\0\x1b[A\xff", 5));
  for (int expected : {0x00, 0x1b, int{'['}, int{'A'}, 0xff}) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(kit::GetKey(), static_cast<uint8_t>(expected));
  }
  EXPECT_LT(clock_.MonotonicMs(), 1000u) << "a NUL must not make GetKey wait on";
}

TEST_F(GetKeyTest, FunctionKeyShowsAPageAndTheWaitGoesOn) {
  kit::Session().StatusBarOn = true;
  // Function keys have consecutive codes, so kF1 + 2 is F3, and its number is also the page it
  // shows.
  Extended(kF1 + 2, 10000);  // F3
  Caller("a", 30000);
  EXPECT_EQ(kit::GetKey(), 'a');
  // The wait lasted until the caller's byte at 30 seconds, so F3 at 10 seconds did not end it.
  EXPECT_GE(clock_.MonotonicMs(), 30000u);
  EXPECT_EQ(kit::StatusBar().StatusPage, 3);
  EXPECT_TRUE(kit::Session().StatusBarOn);
  EXPECT_TRUE(ScreenRow(24).starts_with(" Program started on:")) << ScreenRow(24);
  EXPECT_FALSE(platform::console::KeyPressed());
  EXPECT_TRUE(SentText().empty()) << "the caller never sees the bar";
}

TEST_F(GetKeyTest, F10HidesTheBarAndF2BringsItBackOnPageTwo) {
  // Pages are indexed from 0 here but numbered from 1 in StatusPage, so index 1 is page 2.
  kit::StatusBar().StatusLines[1][0] = "Second page";
  kit::Session().StatusBarOn = true;
  // Drawn first, so that F10 has a bar to erase.
  kit::DrawStatusBar();

  Extended(kF10);
  Caller("a", 5000);
  EXPECT_EQ(kit::GetKey(), 'a');
  EXPECT_FALSE(kit::Session().StatusBarOn);
  EXPECT_EQ(ScreenRow(24), "");
  // An empty row could still show the bar's colour, so the attribute is checked too; 70h is black
  // on light grey.
  EXPECT_NE(ScreenAttribute(24, 1), 0x70);

  Extended(kF1 + 1);  // F2
  Keys("b", 5000);
  EXPECT_EQ(kit::GetKey(), 'b');
  EXPECT_TRUE(kit::Session().StatusBarOn);
  EXPECT_EQ(kit::StatusBar().StatusPage, 2);
  EXPECT_EQ(ScreenRow(24), " Second page");
  EXPECT_EQ(ScreenAttribute(24, 1), 0x70);
}

// The two keys must still be taken out of the buffer, or GetKey would never reach the 'z' behind
// them.
TEST_F(GetKeyTest, OtherExtendedKeysAreIgnored) {
  Extended(0x48);  // cursor up
  Extended(0x54);  // shift-F1
  Keys("z");
  EXPECT_EQ(kit::GetKey(), 'z');
  EXPECT_EQ(kit::StatusBar().StatusPage, 1);
  EXPECT_FALSE(kit::Session().StatusBarOn);
}

TEST_F(GetKeyTest, AltDTogglesSnoopWithACallerAndKeepsItOnInLocalMode) {
  struct Row {
    const char* name;
    bool local;
    bool snoopBefore;
    bool snoopAfter;
  };
  // With a caller the key flips snoop; in local mode it ends up on from either state.
  for (const Row& row :
       {Row{"caller, on", false, true, false}, Row{"caller, off", false, false, true},
        Row{"local, on", true, true, true}, Row{"local, off", true, false, true}}) {
    SCOPED_TRACE(row.name);
    Restart();
    kit::Session().LocalMode = row.local;
    kit::Output().SnoopOn = row.snoopBefore;
    Extended(kAltD);
    Keys("x");
    EXPECT_EQ(kit::GetKey(), 'x');
    EXPECT_EQ(kit::Output().SnoopOn, row.snoopAfter);
    EXPECT_FALSE(kit::Session().StatusBarOn);
    EXPECT_EQ(ScreenAttribute(25, 80), 0x70) << "painted although the bar is off";
  }
}

}  // namespace
