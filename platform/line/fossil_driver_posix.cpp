// The FOSSIL driver of the host: INT 14h on eight ports, each a caller's line with a
// receive buffer (the door's bytes, telnet already taken out) and a transmit buffer
// (bytes as they go on the wire). The door never waits for the line except in 02h,
// receive with wait. What the door writes is gathered in the transmit buffer and sent
// as one write when the buffer is full, before the program waits for anything (the
// idle wait, a key, a delay, a child, the end), and on a status call that follows
// another with no write between (a door polling). Gathered bytes count as on the wire
// for the "output buffer empty" status, as a FOSSIL's buffer drains into the UART on
// its own, unless the line refused some at the last drain: a door that asks before
// every character does not send every character alone. The line is
// read on such calls, at every wait, and at least once a hundredth of a second while
// the door writes, which is as often as the watchdog needs to see the carrier go.
// While the door idles, an epoll descriptor stands for the line in the idle wait: it
// turns readable when the caller sent something or, with bytes still to send, when
// the line takes more, so nothing waits for the door's next call.
//
// A call that cannot move the door on (a full transmit buffer, a status that finds the
// line still not taking bytes) sleeps in the host until the line moves or the platform
// clock's seconds change, so a door that loops on it as the kit does uses no processor
// and still counts its transmit timeout. What the driver took is delivered before the
// process ends (an end step), bounded by carrier loss and the transmit timeout.
//
// Once a child that had the line has ended, the caller's bytes pass a frame filter
// (frame_filter.h) between the telnet and the UTF-8 decoding: a transfer's late frames
// are not keys. Bytes it holds back are no data for 02h and 03h until it lets them go;
// the idle wait ends when they are due.
//
// The relay of a child on a telnet line is in child_relay_posix.cpp.
// The signals are in fossil_wake_posix.cpp, the line in the idle wait in
// fossil_watch_posix.cpp, the buffers in fossil_buffers_posix.cpp.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/diagnostics.h"
#include "platform/base/idle_sources.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"
#include "platform/line/fossil_port.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/transport.h"
#include "platform/machine/host_responder.h"
#include "platform/memory/memory.h"

namespace platform::fossil {

using namespace detail;

namespace {

constexpr uint8_t kVector = 0x14;
constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kDriverInfo = 0x051B;  // BH revision 5, BL highest function 1Bh
constexpr uint16_t kProbePort = 0x00FF;

// FOSSIL functions (AH).
constexpr uint8_t kReceiveWait = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInit = 0x04;
constexpr uint8_t kDeinit = 0x05;
constexpr uint8_t kDtr = 0x06;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kTransmitNoWait = 0x0B;
constexpr uint8_t kFlowControl = 0x0F;
constexpr uint8_t kWriteBlock = 0x19;
constexpr uint8_t kInitExtended = 0x1C;
constexpr uint8_t kDeinitExtended = 0x1D;

// Status bits (03h): AH line status, AL modem status.
constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kRoomInOutput = 0x20;
constexpr uint8_t kOutputEmpty = 0x40;
constexpr uint8_t kAlwaysSet = 0x08;
constexpr uint8_t kCarrier = 0x80;

constexpr int kReceivePollMs = 1000;  // a wait in 02h looks again at least this often
constexpr uint64_t kLineLookMs = 10;  // while the door writes, the line is read this often
constexpr int kPurgeRounds = 16;      // 0Ah takes at most this many reads' worth

}  // namespace

namespace detail {

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

void Load() {
  Driver& driver = TheDriver();
  if (driver.loaded) return;
  driver.loaded = true;
  std::array<std::optional<std::string>, kPorts> values;
  for (int port = 0; port < kPorts; ++port) {
    const std::string name = "VDOS_COM" + std::to_string(port + 1);
    if (const char* value = std::getenv(name.c_str())) values[port] = value;
  }
  const auto bindings = ChooseBindings(values, isatty(0) == 1);
  for (int port = 0; port < kPorts; ++port) {
    driver.ports[port].binding = bindings[port];
    // A line setting not understood would otherwise only read "no FOSSIL driver".
    if (values[port] && bindings[port].kind == LineKind::kNone) {
      Tell("VDOS_COM" + std::to_string(port + 1) + "=" + *values[port] +
           " is not understood (stdio, fd:N, tty:/dev/..., connect:[HOST:]PORT, connect:/PATH "
           "or dropfile, optionally ,telnet or ,iac and ,utf8): COM" +
           std::to_string(port + 1) + " has no line");
    }
  }
}

bool OpenLine(Port& port) {
  if (port.line) return true;
  port.line = LineTransport::Open(port.binding);
  if (!port.line) {
    const LineBinding& b = port.binding;
    Tell(b.kind == LineKind::kDescriptor
             ? "the caller's line, descriptor " + std::to_string(b.fd) + ", is not open"
         : b.kind == LineKind::kSerial ? "the caller's line " + b.device + " cannot be opened"
         : b.kind == LineKind::kConnect
             ? "the BBS at " +
                   (b.socketPath.empty() ? "port " + std::to_string(b.tcpPort) : b.socketPath) +
                   " does not take the door's connection"
             : "the caller's line cannot be opened");
    return false;
  }
  if (port.binding.telnet) {
    port.codec = std::make_unique<telnet::Codec>(
        port.binding.offers ? telnet::CrFolding::kUnlessBinary : telnet::CrFolding::kNever);
    if (port.binding.offers) port.wire = port.codec->Offer();
  }
  return true;
}

}  // namespace detail

namespace {

void Activate(Registers& regs) {
  Driver& driver = TheDriver();
  if (regs.dx == kProbePort) {
    for (const Port& port : driver.ports) {
      if (port.binding.kind == LineKind::kNone || port.binding.kind == LineKind::kDropFile)
        continue;
      regs.ax = kSignature;
      regs.bx = kDriverInfo;
      return;
    }
    return;
  }
  if (regs.dx >= kPorts) return;
  Port& port = driver.ports[regs.dx];
  if (!OpenLine(port)) return;  // no transport: no driver answers on this port
  InstallHangUpHandler();
  idle::AddBeforeWait(&SendGathered);
  port.active = true;
  if (!port.lost) StartWatching(port);
  Pump(port);
  regs.ax = kSignature;
  regs.bx = kDriverInfo;
}

void ReceiveWait(Port& port, Registers& regs) {
  for (;;) {
    Pump(port);
    ReleaseHeld(port);
    if (!port.received.empty()) {
      regs.ax = static_cast<uint8_t>(port.received.front());
      port.received.erase(0, 1);
      return;
    }
    if (port.lost) {
      regs.ax = 0;  // the watchdog finds the carrier gone
      return;
    }
    pollfd p{port.epollFd >= 0 ? port.epollFd : port.line->ReadFd(), POLLIN, 0};
    if (const auto due = port.filter.DueMs()) {
      // On the platform clock: a virtual one moves on to the held bytes.
      std::vector<pollfd> fds{p};
      idle::WaitForDescriptors(fds, std::min(*due, TheClock().MonotonicMs() + kReceivePollMs));
    } else {
      poll(&p, 1, kReceivePollMs);
    }
  }
}

// A status call right after writes answers from the buffers (the watchdog and SendChar
// ask around every output), looking at the line only after a wait or once a hundredth
// of a second; one with no write since the last is someone polling: it sends what
// waits and reads. A status asked again while the line has taken nothing since the
// last one is a door waiting for the line (SendChar's drain once the line refused
// bytes): it sleeps until the line moves.
void Status(Port& port, Registers& regs, bool again) {
  if (!port.wroteSinceStatus || port.readDue || gHangUpSignal ||
      TheClock().MonotonicMs() - port.lastPumpMs >= kLineLookMs) {
    Pump(port);
  } else if (!port.lost && port.wire.size() >= kTransmitCapacity) {
    Drain(port);  // "no room" is said only when the line takes no more either
  }
  port.wroteSinceStatus = false;
  ReleaseHeld(port);
  const bool stalled = again && !port.lost && !port.wire.empty() && port.received.empty() &&
                       port.wire.size() >= port.statusWire;
  if (stalled) {
    WaitForLine(port, idle::NextSecondMs());
    Pump(port);
  }
  port.statusWire = port.wire.size();
  uint8_t ah = 0;
  if (!port.received.empty()) ah |= kDataReady;
  if (port.wire.size() < kTransmitCapacity) ah |= kRoomInOutput;
  if (port.wire.empty() || !port.lineRefused) ah |= kOutputEmpty;
  uint8_t al = kAlwaysSet;
  if (!port.lost) al |= kCarrier;
  regs.set_ah(ah);
  regs.set_al(al);
}

void Transmit(Port& port, Registers& regs) {
  port.wroteSinceStatus = true;
  // Bytes for a dropped line are taken and forgotten: the watchdog ends the call.
  bool accepted = port.lost || Accept(port, regs.al());
  if (!accepted) {
    WaitForLine(port, idle::NextSecondMs());
    Pump(port);
    accepted = port.lost || Accept(port, regs.al());
  }
  regs.ax = accepted ? 1 : 0;
}

void WriteBlock(Port& port, Registers& regs) {
  const uint32_t start = memory::Linear(regs.es, regs.di);
  const uint32_t count =
      start >= memory::kSize ? 0 : std::min<uint32_t>(regs.cx, memory::kSize - start);
  port.wroteSinceStatus = true;
  uint32_t taken = 0;
  if (port.lost) {
    taken = count;
  } else {
    taken = TakeBlock(port, memory::At(start), count);
    if (taken == 0 && count > 0) {
      WaitForLine(port, idle::NextSecondMs());
      Pump(port);
      taken = port.lost ? count : TakeBlock(port, memory::At(start), count);
    }
  }
  regs.ax = static_cast<uint16_t>(taken);
}

// 0Ah: what the caller sent and the driver holds is thrown away (held back by the frame
// filter too), and what the line already has waiting with it.
void PurgeInput(Port& port) {
  port.utf8In.Reset();
  for (int round = 0; round < kPurgeRounds; ++round) {
    port.received.clear();
    Pump(port);
    if (port.received.empty()) break;
  }
  port.received.clear();
  port.filter.Purge();  // armed still: what comes next is filtered
}

void SetDtr(Port& port, bool on) {
  // What the door wrote before hanging up goes out while the line is still up.
  if (!on) FlushBeforeClose(port);
  if (!on && port.binding.kind != LineKind::kSerial) {
    port.line->SetDtr(false);
    MarkLost(port);
    return;
  }
  port.line->SetDtr(on);
}

}  // namespace

void Interrupt(Registers& regs) {
  Load();
  const uint8_t function = regs.ah();
  if (function == kInit || function == kInitExtended) return Activate(regs);
  if (regs.dx >= kPorts) return;
  Port& port = TheDriver().ports[regs.dx];
  if (!port.active || !port.line) return;
  const bool again = port.lastFunction == kStatus;
  port.lastFunction = function;
  switch (function) {
    case kReceiveWait:
      return ReceiveWait(port, regs);
    case kStatus:
      return Status(port, regs, again);
    case kPurgeInput:
      return PurgeInput(port);
    case kDeinit:
    case kDeinitExtended:
      // The BBS takes the line over as it is: DTR stays, the line stays open.
      Pump(port);
      port.active = false;
      StopWatching(port);
      return;
    case kDtr:
      return SetDtr(port, regs.al() != 0);
    case kTransmitNoWait:
      return Transmit(port, regs);
    case kFlowControl:
      port.line->SetFlowControl(regs.al());
      return;
    case kWriteBlock:
      return WriteBlock(port, regs);
    default:
      return;
  }
}

void InstallDriver() {
  SetHostVectorHandler(kVector, &Interrupt);
  RegisterComDevices(true);
}

void RemoveDriver() {
  SetHostVectorHandler(kVector, nullptr);
  RegisterComDevices(false);
}

}  // namespace platform::fossil
