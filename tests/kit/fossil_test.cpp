// The FOSSIL link against a scripted driver: which initialise function is used, flow
// control and OUTBUFF, the transmit timeout, block writes through ES:DI, status, DTR,
// hanging up, and local mode, where the driver is never called.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/fossil.h"
#include "kit/session.h"
#include "platform/memory/memory.h"
#include "remote_console_fixture.h"

namespace {

// Each test here runs the kit against a scripted driver that records its calls, then checks both
// the effect and the calls behind it. The driver script, the clock and the sent characters come
// from the base fixture.
class FossilTest : public remoteconsole::RemoteConsoleTest {
 protected:
  // (AH, DX) of every call except status reads.
  std::vector<std::pair<uint8_t, uint16_t>> Functions() const {
    // Pairs keep the order of the calls, so comparing with an expected list also checks their
    // sequence.
    std::vector<std::pair<uint8_t, uint16_t>> result;
    for (const auto& call : fossil_.CallsExceptStatus()) {
      result.emplace_back(call.function, call.in.dx);
    }
    return result;
  }
};

using Calls = std::vector<std::pair<uint8_t, uint16_t>>;

struct ActivationRow {
  const char* name;
  bool answers1C, answers04, activatePort;
  bool found;
  // The no-driver row expects 04h here, so this field alone does not prove that a driver was
  // found.
  uint16_t initFunction;
  Calls calls;  // ComPort is 1
};

TEST_F(FossilTest, ActivationProbesThenTheAnswerOfThePortDecides) {
  const ActivationRow rows[] = {
      {"1Ch driver", true, true, true, true, 0x1C, {{0x1C, 0xFF}, {0x1C, 1}, {0x0F, 1}}},
      {"04h-only driver",
       false,
       true,
       true,
       true,
       0x04,
       {{0x1C, 0xFF}, {0x04, 0xFF}, {0x04, 1}, {0x0F, 1}}},
      {"no driver",
       false,
       false,
       false,
       false,
       0x04,
       {{0x1C, 0xFF}, {0x04, 0xFF}, {0x04, 1}, {0x0F, 1}}},
      {"probe answers, port does not",
       true,
       true,
       false,
       false,
       0x1C,
       {{0x1C, 0xFF}, {0x1C, 1}, {0x0F, 1}}},
  };
  for (const ActivationRow& row : rows) {
    SCOPED_TRACE(row.name);
    fossil_.ClearCalls();
    fossil_.Script().answers1C = row.answers1C;
    fossil_.Script().answers04 = row.answers04;
    fossil_.Script().activatePort = row.activatePort;
    kit::Session().ComPort = 1;
    EXPECT_EQ(kit::FossilPresent(), row.found);
    EXPECT_EQ(kit::Fossil().FossilFound, row.found);
    EXPECT_EQ(kit::Fossil().FossilInitFunction, row.initFunction);
    EXPECT_EQ(Functions(), row.calls);
    for (const auto& call : fossil_.CallsExceptStatus()) {
      if (call.function == 0x0F) {
        EXPECT_EQ(call.in.al(), 2);  // CTS/RTS only
      } else {
        EXPECT_EQ(call.in.bx, 0);
      }
    }
  }
}

TEST_F(FossilTest, ReleaseMatchesTheInitialiseFunction) {
  for (bool only04 : {false, true}) {
    SCOPED_TRACE(only04 ? "04h" : "1Ch");
    fossil_.Script().answers1C = !only04;
    kit::Session().ComPort = 2;
    ASSERT_TRUE(kit::FossilPresent());
    fossil_.ClearCalls();
    kit::FossilRelease();
    EXPECT_FALSE(kit::Fossil().FossilFound);
    EXPECT_EQ(Functions(), (Calls{{only04 ? 0x05 : 0x1D, 2}}));
  }
}

TEST_F(FossilTest, OutBuffOnMeansNoFlowControlAndNoWaitForAnEmptyBuffer) {
  kit::Session().OutBuffOn = true;
  ASSERT_TRUE(kit::FossilPresent());
  EXPECT_EQ(fossil_.Count(0x0F), 0);
  // A buffer that stays busy for good makes a wait visible: if SendChar waited here, it could not
  // return normally.
  fossil_.Script().busyStatusReads = -1;  // would never drain
  fossil_.ClearCalls();
  kit::SendChar('A');
  EXPECT_EQ(Wire(), "A");
  EXPECT_EQ(fossil_.Count(0x03), 0);
}

TEST_F(FossilTest, WithoutOutBuffSendCharWaitsForTheBufferToEmpty) {
  fossil_.Script().busyStatusReads = 3;
  kit::SendChar('A');
  EXPECT_EQ(Wire(), "A");
  // Three busy reads and the one that finds the buffer empty make four. The character call must
  // come last, because it may go out only after the wait.
  EXPECT_EQ(fossil_.Count(0x03), 4);
  ASSERT_EQ(fossil_.Calls().back().function, 0x0B);
  EXPECT_EQ(fossil_.Calls().back().in.al(), 'A');
}

TEST_F(FossilTest, ABufferThatStaysFullEndsWithReason7After61SecondChanges) {
  clock_.stepMs = 1000;  // every reading of the clock finds a new second
  fossil_.Script().refuseCharacters = -1;
  EXPECT_EQ(EndCode([] { kit::SendChar('A'); }), 7);
  // The first 60 refused tries stay within the limit; the 61st takes the count past 60 and ends
  // the program, with nothing on the wire.
  EXPECT_EQ(fossil_.Count(0x0B), 61);
  EXPECT_EQ(Wire(), "");
}

TEST_F(FossilTest, ARefusedCharacterTakenBeforeTheTimeoutIsSent) {
  clock_.stepMs = 1000;
  // 60 refusals: taken on the 61st try, the same try at which the count passes 60.
  for (int refusals : {1, 59, 60}) {
    SCOPED_TRACE(refusals);
    fossil_.ClearSent();
    fossil_.ClearCalls();
    fossil_.Script().refuseCharacters = refusals;
    kit::SendChar('B');
    EXPECT_EQ(Wire(), "B");
    // With 60 refusals the 61st try succeeds, which is as many tries as in the timeout test above.
    // Acceptance must therefore be looked at before the limit.
    EXPECT_EQ(fossil_.Count(0x0B), refusals + 1);
  }
}

TEST_F(FossilTest, ARefusalWhileTheClockStandsNeverTimesOutByCount) {
  // Without the seconds changing, many refusals are no timeout.
  fossil_.Script().refuseCharacters = 500;
  // 500 refusals are far beyond the 60 allowed when every try sees a new second, so the limit must
  // count changes of second and not tries.
  kit::SendChar('C');
  EXPECT_EQ(Wire(), "C");
}

TEST_F(FossilTest, AnOutputBufferThatNeverDrainsEndsWithReason7) {
  clock_.stepMs = 1000;
  fossil_.Script().busyStatusReads = -1;
  EXPECT_EQ(EndCode([] { kit::SendChar('A'); }), 7);
  // The wait for an empty buffer has the same limit as a refused character, and it runs out before
  // the character is offered to the driver.
  EXPECT_EQ(fossil_.Count(0x0B), 0);
  EXPECT_EQ(fossil_.Count(0x03), 61);
}

TEST_F(FossilTest, WriteBlockPointsEsDiAtTheText) {
  kit::Session().ComPort = 3;
  fossil_.Script().blockLimit = 4;
  // The result is the number of characters the driver took, not the length passed in: 4 of 13
  // here, which leaves "o, caller" unsent.
  EXPECT_EQ(kit::WriteBlock("Hello, caller"), 4);
  ASSERT_EQ(fossil_.Calls().size(), 1u);
  const platform::Registers& in = fossil_.Calls()[0].in;
  EXPECT_EQ(in.ah(), 0x19);
  EXPECT_EQ(in.cx, 13);
  EXPECT_EQ(in.dx, 3);
  EXPECT_EQ(in.es, kit::kFossilTransferSegment);
  EXPECT_EQ(in.di, kit::kFossilTransferOffset);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform::memory::At(in.es, in.di)), 13),
            "Hello, caller");
  EXPECT_EQ(Wire(), "Hell");
}

TEST_F(FossilTest, WriteBlockHandsOverAtMostTheTransferArea) {
  // A text 100 bytes longer than the area must be cut to the area's size, or the copy would run
  // past its end.
  const std::string text(kit::kFossilTransferSize + 100, 'x');
  EXPECT_EQ(kit::WriteBlock(text), kit::kFossilTransferSize);
  EXPECT_EQ(fossil_.Calls()[0].in.cx, kit::kFossilTransferSize);
}

TEST_F(FossilTest, StatusAndReceiving) {
  fossil_.Script().received = {'Z'};
  EXPECT_TRUE(kit::CharWaiting());
  EXPECT_EQ(kit::ReadRemoteChar(), 'Z');
  EXPECT_FALSE(kit::CharWaiting());
  EXPECT_TRUE(kit::CarrierPresent());
  EXPECT_TRUE(kit::OutputEmpty());
  fossil_.Script().carrier = false;
  fossil_.Script().busyStatusReads = 1;
  // A scripted busy read is used up by whichever status call comes next. CarrierPresent takes it
  // here, so OutputEmpty then sees an empty buffer; set again, it reaches OutputEmpty itself.
  EXPECT_FALSE(kit::CarrierPresent());  // takes the busy read
  EXPECT_TRUE(kit::OutputEmpty());
  fossil_.Script().busyStatusReads = 1;
  EXPECT_FALSE(kit::OutputEmpty());
}

TEST_F(FossilTest, DtrRaisesAndLowers) {
  kit::Session().ComPort = 1;
  kit::SetDtr(false);
  kit::SetDtr(true);
  const auto calls = fossil_.CallsExceptStatus();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, 0x06);
  EXPECT_EQ(calls[0].in.al(), 0);
  EXPECT_EQ(calls[1].in.al(), 1);
  EXPECT_EQ(calls[1].in.dx, 1);
}

TEST_F(FossilTest, HangUpDropsDtrFor700MsWaits700MsAndEndsWithReason10) {
  const uint64_t start = clock_.TotalDelayedMs();
  EXPECT_EQ(EndCode([] { kit::HangUp(); }), 10);
  EXPECT_EQ(clock_.TotalDelayedMs() - start, 1400u);
  // Two separate waits are expected, one with DTR low and one after it is raised again. The call
  // times below confirm that DTR rises between them.
  EXPECT_EQ(clock_.delays, (std::vector<uint32_t>{700, 700}));
  const auto calls = fossil_.CallsExceptStatus();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].in.al(), 0);
  EXPECT_EQ(calls[0].atMs, start);
  EXPECT_EQ(calls[1].in.al(), 1);
  EXPECT_EQ(calls[1].atMs, start + 700);
  EXPECT_TRUE(kit::Session().LocalMode);
  EXPECT_EQ(Wire(), "");
}

TEST_F(FossilTest, HangUpWritesItsDebugLineAfterBothWaits) {
  char dir[] = "/tmp/FTXXXXXX";  // an 8.3 name, visible to DOS
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The kit takes a DOS path, so the host directory gets a drive letter, backslashes and a closing
  // separator.
  std::string dosDir = std::string("C:") + dir + "/";
  for (char& c : dosDir) {
    if (c == '/') c = '\\';
  }
  kit::Session().DebugMode = true;
  kit::Session().ProgramDir = dosDir;
  EXPECT_EQ(EndCode([] { kit::HangUp(); }), 10);
  const std::string logName = std::string(dir) + "/DEBUG001.BVK";
  std::ifstream log(logName, std::ios::binary);
  std::stringstream content;
  content << log.rdbuf();
  // The clock started at 12:00:00.00; the line is stamped after 1.4 seconds of waits.
  EXPECT_EQ(content.str(), " % 12-22-26  12:00:01.40   Hanging up...\r\n");
  // The log has to go first, since a directory can be removed only when it is empty.
  std::remove(logName.c_str());
  std::remove(dir);
}

TEST_F(FossilTest, HangUpInLocalModeSkipsTheDtrCallsOnly) {
  kit::Session().LocalMode = true;
  EXPECT_EQ(EndCode([] { kit::HangUp(); }), 10);
  EXPECT_EQ(clock_.delays, (std::vector<uint32_t>{700, 700}));
  EXPECT_TRUE(fossil_.Calls().empty());
}

TEST_F(FossilTest, LocalModeAnswersWithoutTheDriver) {
  kit::Session().LocalMode = true;
  fossil_.Script().carrier = false;
  fossil_.Script().received = {'Q'};
  fossil_.Script().busyStatusReads = -1;
  EXPECT_TRUE(kit::FossilPresent());
  EXPECT_TRUE(kit::Fossil().FossilFound);
  EXPECT_TRUE(kit::CarrierPresent());
  EXPECT_FALSE(kit::CharWaiting());
  EXPECT_TRUE(kit::OutputEmpty());
  EXPECT_EQ(kit::ReadRemoteChar(), 0);
  kit::SendChar('A');
  kit::SetDtr(false);
  kit::EnableFlowControl();
  kit::FossilRelease();
  EXPECT_FALSE(kit::Fossil().FossilFound);
  EXPECT_TRUE(fossil_.Calls().empty());
}

}  // namespace
