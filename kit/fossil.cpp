// The FOSSIL link over INT 14h. Every call goes through one register record with
// DX = the caller's port; in local mode nothing reaches the driver.
//
// WriteBlock's text is copied into a transfer area of the real-mode memory model,
// because the driver reads it through ES:DI: the high memory area (FFFFh:0010h up to the
// end of what FFFFh reaches), which nothing else in this program uses.
#include "kit/fossil.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kit/debug_log.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/watchdog.h"
#include "platform/base/clock.h"
#include "platform/base/idle.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/memory.h"

namespace kit {

static_assert(platform::memory::Linear(kFossilTransferSegment, kFossilTransferOffset) +
                      kFossilTransferSize <=
                  platform::memory::kSize,
              "the transfer area lies inside the real-mode memory");

namespace {

constexpr uint8_t kFossilVector = 0x14;
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kProbePort = 0x00FF;

// FOSSIL function numbers (AH).
constexpr uint8_t kReceiveWait = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kDtr = 0x06;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kTransmitNoWait = 0x0B;
constexpr uint8_t kFlowControl = 0x0F;
constexpr uint8_t kWriteBlock = 0x19;

// Status bits (function 03h).
constexpr uint8_t kStatusDataReady = 0x01;    // AH bit 0
constexpr uint8_t kStatusOutputEmpty = 0x40;  // AH bit 6
constexpr uint8_t kStatusCarrier = 0x80;      // AL bit 7

constexpr uint8_t kFlowCtsRts = 0x02;
constexpr int kTransmitTimeoutChanges = 60;  // changes of the clock's seconds
constexpr uint32_t kHangUpWaitMs = 700;

constexpr uint64_t kQuietMs = 500;
constexpr uint64_t kQuietLimitMs = 3000;
constexpr int kQuietRounds = 10000;
constexpr int kQuietDrainBytes = 4096;

bool Local() {
  return Session().LocalMode;
}

platform::Registers Call(uint8_t function, platform::Registers regs) {
  regs.set_ah(function);
  platform::Intr(kFossilVector, regs);
  return regs;
}

platform::Registers PortCall(uint8_t function) {
  platform::Registers regs;
  regs.dx = Session().ComPort;
  return Call(function, regs);
}

bool Initialise(uint16_t port) {
  platform::Registers regs;
  regs.bx = 0;
  regs.dx = port;
  return Call(static_cast<uint8_t>(Fossil().FossilInitFunction), regs).ax == kFossilSignature;
}

void FossilActivate(uint8_t port) {
  if (Local()) {
    Fossil().FossilFound = true;
    return;
  }
  Fossil().FossilInitFunction = 0x1C;
  Fossil().FossilFound = Initialise(kProbePort);
  if (!Fossil().FossilFound) {
    Fossil().FossilInitFunction = 0x04;
    Fossil().FossilFound = Initialise(kProbePort);
  }
  // The port's own answer decides, whatever the probes said.
  Fossil().FossilFound = Initialise(port);
}

// Counts changes of the clock's seconds, the unit of the transmit timeout. The time is
// compared as numbers, which change exactly when its HH:MM:SS text does.
class SecondsCounter {
 public:
  SecondsCounter() : last_(SecondOfDay()) {}
  void Poll() {
    if (SecondOfDay() != last_) {
      ++changes_;
      last_ = SecondOfDay();
    }
  }
  bool Expired() const { return changes_ > kTransmitTimeoutChanges; }

 private:
  static uint32_t SecondOfDay() {
    const platform::DosTime now = platform::dos::GetTime();
    return (now.hour * 60u + now.minute) * 60u + now.second;
  }
  uint32_t last_;
  int changes_ = 0;
};

bool Transmit(uint8_t c) {
  platform::Registers regs;
  regs.dx = Session().ComPort;
  regs.set_al(c);
  return Call(kTransmitNoWait, regs).ax == 1;
}

}  // namespace

bool FossilPresent() {
  FossilActivate(Session().ComPort);
  if (!Session().OutBuffOn) EnableFlowControl();
  return Fossil().FossilFound;
}

void SendChar(uint8_t c) {
  if (Local()) return;
  // The clock is read only once the driver holds the door back (the look that comes
  // before each try is taken just after the first one): a line that takes the character
  // costs one status and one send.
  if (!Session().OutBuffOn && !OutputEmpty()) {
    // A line held by flow control would never drain: bound the wait like the send.
    SecondsCounter drainWait;
    do {
      drainWait.Poll();
      if (drainWait.Expired()) Halt(kTransmitTimeout);
    } while (!OutputEmpty());
  }
  if (Transmit(c)) return;
  SecondsCounter sendWait;
  sendWait.Poll();
  bool accepted = false;
  while (!sendWait.Expired()) {
    sendWait.Poll();
    accepted = Transmit(c);
    if (accepted) break;
  }
  // A character the driver took on the last try was sent: no timeout then.
  if (!accepted) Halt(kTransmitTimeout);
}

uint16_t WriteBlock(std::string_view text) {
  const auto count = static_cast<uint16_t>(std::min<std::size_t>(text.size(), kFossilTransferSize));
  if (count > 0) {
    std::memcpy(platform::memory::At(kFossilTransferSegment, kFossilTransferOffset), text.data(),
                count);
  }
  platform::Registers regs;
  regs.cx = count;
  regs.dx = Session().ComPort;
  regs.es = kFossilTransferSegment;
  regs.di = kFossilTransferOffset;
  const uint16_t taken = Call(kWriteBlock, regs).ax;
  return std::min(taken, count);
}

uint8_t ReadRemoteChar() {
  if (Local()) return 0;
  return PortCall(kReceiveWait).al();
}

bool CharWaiting() {
  if (Local()) return false;
  return (PortCall(kStatus).ah() & kStatusDataReady) != 0;
}

bool CarrierPresent() {
  if (Local()) return true;
  return (PortCall(kStatus).al() & kStatusCarrier) != 0;
}

bool OutputEmpty() {
  if (Local()) return true;
  return (PortCall(kStatus).ah() & kStatusOutputEmpty) != 0;
}

void SetDtr(bool on) {
  if (Local()) return;
  platform::Registers regs;
  regs.dx = Session().ComPort;
  regs.set_al(on ? 1 : 0);
  Call(kDtr, regs);
}

void EnableFlowControl() {
  if (Local()) return;
  platform::Registers regs;
  regs.dx = Session().ComPort;
  regs.set_al(kFlowCtsRts);
  Call(kFlowControl, regs);
}

void PurgeInput() {
  if (Local()) return;
  PortCall(kPurgeInput);
}

void DiscardLineUntilQuiet() {
  if (Local()) return;
  platform::Clock& clock = platform::TheClock();
  const uint64_t start = clock.MonotonicMs();
  uint64_t quietSince = start;
  PurgeInput();
  // A driver whose purge leaves bytes waiting is read empty instead, a bounded number
  // of times, so even a line that never ends its flood cannot hold the door here.
  for (int round = 0; round < kQuietRounds; ++round) {
    if (Watchdog().IdleHook != nullptr) Watchdog().IdleHook();
    if (!CarrierPresent()) return;
    if (CharWaiting()) {
      PurgeInput();
      for (int n = 0; n < kQuietDrainBytes && CharWaiting(); ++n) ReadRemoteChar();
      quietSince = clock.MonotonicMs();
    }
    const uint64_t now = clock.MonotonicMs();
    if (now - quietSince >= kQuietMs || now - start >= kQuietLimitMs) return;
    // The sysop's keys are queued, not dropped, and do not end the wait.
    platform::console::KeyPressed();
    platform::idle::WaitForInput(std::min(quietSince + kQuietMs, start + kQuietLimitMs));
  }
}

void FossilRelease() {
  Fossil().FossilFound = false;
  if (Local()) return;
  PortCall(static_cast<uint8_t>(Fossil().FossilInitFunction + 1));
}

void HangUp() {
  SetDtr(false);
  platform::console::Delay(kHangUpWaitMs);
  SetDtr(true);
  platform::console::Delay(kHangUpWaitMs);
  DebugLog("Hanging up...");
  Session().LocalMode = true;
  Halt(kLoggedOff);
}

}  // namespace kit
