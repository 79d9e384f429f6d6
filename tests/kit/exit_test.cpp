// The one way out: the exit procedure runs once, puts the colours back, calls ExitHook,
// and the process ends with the code; faults, Ctrl-Break and a fault inside the hook.
#include "kit/exit.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/session.h"
#include "platform/base/clock.h"
#include "platform/base/code_offset.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/machine/interrupts.h"
#include "support/exit_capture.h"
#include "support/machine_responder.h"
#include "support/screen_rows.h"

namespace {

using exitcapture::EndCode;
using testsupport::ScreenRow;

// The tests end the program inside EndCode, which hands back the exit code so that the test
// process lives on, and then look at what the hook saw. The hook copies the exit state and the
// screen attribute into the global record while the exit path runs, because both can change
// afterwards. An end takes the exit procedure out of force, so InstallExitProcedure has to be
// called again before each end that should reach the hook. SetUp renews the session, the exit
// state, the screen and the record, which the tests share.
struct HookRecord {
  int calls = 0;
  kit::ExitState state;
  uint8_t attribute = 0;
};
HookRecord record;

void RecordingHook() {
  ++record.calls;
  record.state = kit::Exit();
  record.attribute = platform::console::TextAttribute();
}

void FaultingHook() {
  // Counted before the second fault, since RunError does not come back here. The count then shows
  // whether the hook was entered again.
  ++record.calls;
  kit::RunError(42);
}

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallClock(&clock_);
    platform::console::ResetConsole();
    platform::console::ClearScreen();
    kit::ResetKit();
    record = HookRecord{};
    kit::ExitChain().ExitHook = RecordingHook;
  }
  void TearDown() override {
    kit::ResetKit();
    platform::InstallClock(nullptr);
  }

  platform::VirtualClock clock_;
  exitcapture::ExitCapture capture_;
};

TEST_F(ExitTest, HaltRunsTheExitProcedureOnceWithLocalColoursReset) {
  // Colour 14 on background 1 is attribute 0x1E. The hook must already see 0x07, so the colours
  // are put back before it is called.
  platform::console::SetTextColour(14);
  platform::console::SetBackground(1);
  kit::InstallExitProcedure();
  kit::InstallExitProcedure();  // installing again must not chain it to itself

  EXPECT_EQ(EndCode([] { kit::Halt(3); }), 3);

  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.state.ExitCode, 3);
  EXPECT_FALSE(record.state.FaultPending);
  EXPECT_EQ(record.attribute, 0x07);

  // The procedure put the one before it back: a second end no longer calls the hook.
  EXPECT_EQ(EndCode([] { kit::Halt(0); }), 0);
  EXPECT_EQ(record.calls, 1);
}

TEST_F(ExitTest, HaltWithoutTheExitProcedureEndsAtOnce) {
  // An end takes the procedure out of force, whatever an earlier test installed.
  kit::ExitChain().ExitHook = [] {};
  EndCode([] { kit::Halt(0); });
  kit::ExitChain().ExitHook = RecordingHook;

  EXPECT_EQ(EndCode([] { kit::Halt(6); }), 6);
  EXPECT_EQ(record.calls, 0);
  EXPECT_EQ(kit::Exit().ExitCode, 6);
}

TEST_F(ExitTest, AFaultCarriesItsCodeAndLocationToTheHook) {
  kit::InstallExitProcedure();

  EXPECT_EQ(EndCode([] { kit::RunErrorAt(201, 0x0001, 0xBEEF); }), 201);

  EXPECT_EQ(record.calls, 1);
  EXPECT_TRUE(record.state.FaultPending);
  EXPECT_EQ(record.state.ExitCode, 201);
  EXPECT_EQ(record.state.FaultSegment, 0x0001);
  EXPECT_EQ(record.state.FaultOffset, 0xBEEF);
}

TEST_F(ExitTest, AFaultNobodyReportedGetsTheRuntimeLine) {
  kit::ExitChain().ExitHook = [] {};
  kit::InstallExitProcedure();

  EXPECT_EQ(EndCode([] { kit::RunErrorAt(201, 0x0012, 0x00AF); }), 201);

  EXPECT_EQ(ScreenRow(1), "Runtime error 201 at 0012:00AF.");
}

TEST_F(ExitTest, HaltClearsAnEarlierFault) {
  // Stands for a fault left over from before. Halt has to clear the flag and the location, or a
  // normal end would print the runtime line.
  kit::Exit().FaultPending = true;
  kit::Exit().FaultSegment = 7;
  kit::InstallExitProcedure();

  EXPECT_EQ(EndCode([] { kit::Halt(2); }), 2);

  EXPECT_FALSE(record.state.FaultPending);
  EXPECT_EQ(record.state.FaultSegment, 0);
  EXPECT_EQ(ScreenRow(1), "");
}

// Kept out of line so that the call to RunError lies inside a function with an address of its own,
// against which the reported location can be measured.
__attribute__((noinline)) void FailHere() {
  kit::RunError(202);
}

TEST_F(ExitTest, RunErrorLocatesItsCaller) {
  kit::InstallExitProcedure();
  EXPECT_EQ(EndCode(FailHere), 202);
  const kit::ExitState first = record.state;

  kit::InstallExitProcedure();
  EXPECT_EQ(EndCode(FailHere), 202);

  // Segment and offset are the high and low halves of one 32-bit code offset: 0x0001 and 0xBEEF
  // would make 0x0001BEEF. It must lie within 256 bytes after the start of FailHere, and the
  // second run must report the same place.
  const uint32_t at =
      static_cast<uint32_t>(first.FaultSegment) << 16 | static_cast<uint32_t>(first.FaultOffset);
  const uint32_t start = platform::CodeOffset(reinterpret_cast<const void*>(&FailHere));
  EXPECT_TRUE(first.FaultPending);
  EXPECT_GT(at, start);
  EXPECT_LT(at - start, 256u);
  EXPECT_EQ(record.state.FaultSegment, first.FaultSegment);
  EXPECT_EQ(record.state.FaultOffset, first.FaultOffset);
}

TEST_F(ExitTest, AFaultInsideTheHookEndsAtOnceWithTheCodeInForce) {
  kit::ExitChain().ExitHook = FaultingHook;
  kit::InstallExitProcedure();

  EXPECT_EQ(EndCode([] { kit::Halt(3); }), 3);

  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(ScreenRow(1), "");  // no runtime line either: the process ended on the spot

  // The end left the exit path marked as running: a fresh program's kit, as the reset
  // gives it, has a usable one again (only a test gets here).
  kit::ResetKit();
  kit::ExitChain().ExitHook = RecordingHook;
  kit::InstallExitProcedure();
  EXPECT_EQ(EndCode([] { kit::Halt(1); }), 1);
  EXPECT_EQ(record.calls, 2);
}

TEST_F(ExitTest, CtrlBreakEndsWith255ThroughTheExitPath) {
  kit::InstallExitProcedure();

  EXPECT_EQ(EndCode([] { platform::console::FeedTerminalInput("\x03"); }), 255);

  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.state.ExitCode, 255);
}

TEST_F(ExitTest, ThePortIsReleasedOnlyWhenNotKeptOpen) {
  testsupport::MachineResponder machine;
  testsupport::ScopedResponder scoped(machine);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept open" : "released");
    machine.ClearIssued();
    kit::Session().LocalMode = false;
    kit::Session().KeepPortOpen = keep;
    // Installed in each pass, because the end of the pass before took it out of force.
    kit::InstallExitProcedure();

    EXPECT_EQ(EndCode([] { kit::Halt(0); }), 0);

    // Either of the two interrupt 0x14 functions counts as the release, and the sum demands
    // exactly one such call, so a double release fails too.
    EXPECT_EQ(machine.CountFunction(0x14, 0x1D) + machine.CountFunction(0x14, 0x05), keep ? 0 : 1);
  }
}

}  // namespace
