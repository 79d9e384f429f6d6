// The interrupt bus and the host machine's answers: VGA text mode 3, DOS 5.0, no
// multitasker, shell, network, Windows or SHARE; retrace on 3DAh; the handler seams.
#include "platform/machine/interrupts.h"

#include <gtest/gtest.h>

#include "platform/machine/host_responder.h"
#include "support/machine_responder.h"

namespace {

using platform::Registers;

// Asks the host responder directly, past the bus. The registers are taken by value, so the answer
// comes back as a copy and the tables and constants passed in stay as they were.
Registers Ask(uint8_t vector, Registers regs) {
  platform::HostResponder().Interrupt(vector, regs);
  return regs;
}

// The member pointer picks the register to check and the mask picks its half or bit, so one loop
// can test AL, AH, a whole register or the carry flag.
struct ProbeRow {
  const char* name;
  uint8_t vector;
  Registers in;
  uint16_t Registers::*field;
  uint16_t mask;  // the bits of field that are checked
  uint16_t expected;
};

// Expected values are given in place under the mask: 80 columns in AH is 80 << 8, or 0x5000. Where
// a product is absent, an answer equal to the input often is the proof, as with D44Dh for 4DOS.
// The sharing row enters with carry set, so a handler that left the flags alone would fail.
constexpr ProbeRow kTruthfulAnswers[] = {
    {"video mode 3", 0x10, {.ax = 0x0F00}, &Registers::ax, 0x00FF, 0x0003},
    {"80 columns", 0x10, {.ax = 0x0F00}, &Registers::ax, 0xFF00, 80 << 8},
    {"page 0", 0x10, {.ax = 0x0F00, .bx = 0x0500}, &Registers::bx, 0xFF00, 0x0000},
    {"VGA state buffer", 0x10, {.ax = 0x1C00, .cx = 0x0007}, &Registers::ax, 0x00FF, 0x001C},
    {"MCGA-style addressing", 0x10, {.ax = 0x1200, .bx = 0x0032}, &Registers::ax, 0x00FF, 0x12},
    {"no DESQview shadow buffer",
     0x10,
     {.ax = 0xFE00, .di = 0, .es = 0xB800},
     &Registers::es,
     0xFFFF,
     0xB800},
    {"DOS major 5", 0x21, {.ax = 0x3000}, &Registers::ax, 0x00FF, 5},
    {"DOS minor 0", 0x21, {.ax = 0x3000}, &Registers::ax, 0xFF00, 0},
    {"no DESQview", 0x21, {.ax = 0x2B01, .cx = 0x4445, .dx = 0x5351}, &Registers::ax, 0x00FF, 0xFF},
    {"no NetWare", 0x21, {.ax = 0xDCAA}, &Registers::ax, 0x00FF, 0},
    {"sharing retries set",
     0x21,
     {.ax = 0x440B, .cx = 10, .dx = 8, .flags = 1},
     &Registers::flags,
     platform::kCarryFlag,
     0},
    {"no 4DOS", 0x2F, {.ax = 0xD44D}, &Registers::ax, 0xFFFF, 0xD44D},
    {"no Windows", 0x2F, {.ax = 0x160A}, &Registers::ax, 0xFFFF, 0x160A},
    {"no SHARE", 0x2F, {.ax = 0x1000}, &Registers::ax, 0x00FF, 0},
    {"time slice released", 0x2F, {.ax = 0x1680}, &Registers::ax, 0x00FF, 0},
};

TEST(HostResponder, AnswersTruthfullyForThisMachine) {
  for (const ProbeRow& row : kTruthfulAnswers) {
    SCOPED_TRACE(row.name);
    const Registers out = Ask(row.vector, row.in);
    EXPECT_EQ(out.*row.field & row.mask, row.expected);
  }
}

TEST(HostResponder, EgaInformationChangesCx) {
  // CX goes in as FFFFh, so the check needs no particular EGA value, just a sign that the call
  // wrote to CX.
  EXPECT_NE(Ask(0x10, {.ax = 0x1200, .bx = 0x0010, .cx = 0xFFFF}).cx, 0xFFFF);
}

TEST(HostResponder, LeavesUnknownCallsUnchanged) {
  // The registers hold different values, so one copied into another would show up as well as one
  // overwritten.
  const Registers in{.ax = 0x0400, .bx = 1, .cx = 2, .dx = 3, .si = 4, .di = 5, .es = 6};
  for (uint8_t vector : {0x14, 0x67, 0x33, 0x15}) {
    SCOPED_TRACE(int{vector});
    const Registers out = Ask(vector, in);
    EXPECT_EQ(out.ax, in.ax);
    EXPECT_EQ(out.bx, in.bx);
    EXPECT_EQ(out.cx, in.cx);
    EXPECT_EQ(out.dx, in.dx);
    EXPECT_EQ(out.di, in.di);
    EXPECT_EQ(out.es, in.es);
  }
}

// The waits of a snow-safe writer: out of the current retrace, then into the next one.
TEST(HostResponder, RetraceBitsToggleSoWaitsEnd) {
  for (uint8_t bit : {0x01, 0x08}) {
    SCOPED_TRACE(int{bit});
    // Both waits of a round share one budget of fewer than 16 reads, so a stuck bit fails the test
    // instead of hanging it. Three rounds show that the bit goes on toggling after the first
    // change.
    for (int round = 0; round < 3; ++round) {
      int reads = 0;
      while ((platform::HostResponder().PortIn(0x3DA) & bit) != 0) ASSERT_LT(++reads, 16);
      while ((platform::HostResponder().PortIn(0x3DA) & bit) == 0) ASSERT_LT(++reads, 16);
    }
  }
}

TEST(InterruptBus, RoutesToTheInstalledResponderThenBackToTheHost) {
  testsupport::MachineResponder machine({.adapter = testsupport::Adapter::kMono, .videoMode = 7});
  {
    // The machine answers as long as this object lives. It reports mode 7 where the host reports
    // 3, so AL alone tells who answered.
    testsupport::ScopedResponder installed(machine);
    Registers regs{.ax = 0x0F00};
    platform::Intr(0x10, regs);
    EXPECT_EQ(regs.al(), 7);
    EXPECT_TRUE(machine.WasIssued(0x10, 0x0F00));
    platform::PortIn(0x3DA);
    EXPECT_EQ(machine.PortReads(), 1);
  }
  Registers regs{.ax = 0x0F00};
  platform::Intr(0x10, regs);
  EXPECT_EQ(regs.al(), 3);
  // The count is still 1 although the interrupt was issued twice: the second call went to the host
  // and did not reach the machine.
  EXPECT_EQ(machine.Issued().size(), 1u);
}

int idleCalls = 0;
void CountIdle() {
  ++idleCalls;
}
// The two handlers leave different marks, 1954h in AX and 80h in AL, so a result shows which of
// them ran.
void AnswerFossil(Registers& regs) {
  regs.ax = 0x1954;
}
void AnswerXms(Registers& regs) {
  regs.set_al(0x80);
}

TEST(HostResponder, TimeSliceReleaseRunsTheIdleHandler) {
  idleCalls = 0;
  platform::SetHostIdleHandler(CountIdle);
  // Of the four calls, INT 2Fh with 1680h and INT 15h with 1000h each count once. 1600h is not a
  // time slice release, and the last call comes after the handler was removed, so the total is 2.
  Ask(0x2F, {.ax = 0x1680});
  Ask(0x15, {.ax = 0x1000});
  Ask(0x2F, {.ax = 0x1600});
  platform::SetHostIdleHandler(nullptr);
  Ask(0x2F, {.ax = 0x1680});
  EXPECT_EQ(idleCalls, 2);
}

TEST(HostResponder, RegisteredHandlersAnswerBeforeTheBuiltIns) {
  platform::SetHostVectorHandler(0x14, AnswerFossil);
  platform::SetHostFunctionHandler(0x2F, 0x43, AnswerXms);
  EXPECT_EQ(Ask(0x14, {.ax = 0x0400}).ax, 0x1954);
  EXPECT_EQ(Ask(0x2F, {.ax = 0x4300}).al(), 0x80);
  EXPECT_EQ(Ask(0x2F, {.ax = 0x1000}).al(), 0x00);  // the rest of 2Fh is still built in
  // A second registration for the same function replaces the first. With a handler on all of 2Fh
  // as well, 4300h still reaches the function handler, while 1000h, built in until now, goes to
  // the vector handler and gives 80h.
  platform::SetHostFunctionHandler(0x2F, 0x43, AnswerFossil);
  platform::SetHostVectorHandler(0x2F, AnswerXms);
  EXPECT_EQ(Ask(0x2F, {.ax = 0x4300}).ax, 0x1954);  // function before vector
  EXPECT_EQ(Ask(0x2F, {.ax = 0x1000}).al(), 0x80);
  // Handlers stay registered until they are set to null, so they are removed here to keep them out
  // of later tests. The two calls that follow show that both interrupts are unanswered again.
  platform::SetHostVectorHandler(0x14, nullptr);
  platform::SetHostVectorHandler(0x2F, nullptr);
  platform::SetHostFunctionHandler(0x2F, 0x43, nullptr);
  EXPECT_EQ(Ask(0x14, {.ax = 0x0400}).ax, 0x0400);
  EXPECT_EQ(Ask(0x2F, {.ax = 0x4300}).ax, 0x4300);
}

}  // namespace
