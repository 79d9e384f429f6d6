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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/caller_streams.h"
#include "platform/base/child_wait.h"
#include "platform/base/clock.h"
#include "platform/base/diagnostics.h"
#include "platform/base/idle_sources.h"
#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"
#include "platform/line/fossil_port.h"
#include "platform/line/frame_filter.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/transport.h"
#include "platform/line/utf8_coding.h"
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

constexpr std::size_t kReadChunk = 1024;
constexpr int kReceivePollMs = 1000;  // a wait in 02h looks again at least this often
constexpr uint64_t kLineLookMs = 10;  // while the door writes, the line is read this often
constexpr uint64_t kTransmitTimeoutMs = 60000;  // a line that takes nothing for this long
constexpr int kPurgeRounds = 16;                // 0Ah takes at most this many reads' worth

volatile sig_atomic_t gHangUpSignal = 0;
int gWakeRead = -1;  // readable once a hang-up or end signal came: the idle wait ends
int gWakeWrite = -1;

void OnHangUp(int) {
  gHangUpSignal = 1;
  if (gWakeWrite >= 0) {
    const char byte = 1;
    ssize_t ignored = write(gWakeWrite, &byte, 1);
    (void)ignored;
  }
}

}  // namespace

namespace detail {

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

bool HangUpSignalled() {
  return gHangUpSignal != 0;
}

int SignalWakeFd() {
  return gWakeRead;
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

void StopWatching(Port& port) {
  if (port.epollFd >= 0) {
    idle::RemoveWaitSource(port.epollFd);
    close(port.epollFd);
    port.epollFd = -1;
  } else if (port.line && port.line->ReadFd() >= 0) {
    idle::RemoveWaitSource(port.line->ReadFd());
  }
  port.watchingOutput = false;
}

void MarkLost(Port& port) {
  if (port.lost) return;
  port.lost = true;
  port.wire.clear();
  port.lineRefused = false;
  StopWatching(port);
}

void Drain(Port& port) {
  bool lost = false;
  while (!port.wire.empty()) {
    const std::size_t n = port.line->Write(port.wire.data(), port.wire.size(), lost);
    port.wire.erase(0, n);
    if (n == 0) break;
  }
  port.lineRefused = !port.wire.empty();
  if (lost) MarkLost(port);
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

void FlushBeforeClose(Port& port) {
  Clock& clock = TheClock();
  uint64_t lastMoved = clock.MonotonicMs();
  while (port.line && !port.lost && !port.wire.empty()) {
    if (HangUpSignalled()) return MarkLost(port);
    const std::size_t before = port.wire.size();
    Drain(port);
    if (port.lost || port.wire.empty()) break;
    const uint64_t now = clock.MonotonicMs();
    if (port.wire.size() < before) {
      lastMoved = now;
    } else if (now - lastMoved >= kTransmitTimeoutMs) {
      break;  // the caller takes nothing: what is left is forgotten
    }
    std::vector<pollfd> fds{{port.line->WriteFd(), POLLOUT, 0}};
    idle::WaitForDescriptors(fds, lastMoved + kTransmitTimeoutMs);
  }
}

void WaitForLine(Port& port, uint64_t deadlineMs) {
  std::vector<pollfd> fds;
  if (!port.wire.empty()) fds.push_back({port.line->WriteFd(), POLLOUT, 0});
  if (port.received.size() < kReceiveCapacity && port.wire.size() < kWireLimit) {
    fds.push_back({port.line->ReadFd(), POLLIN, 0});
  }
  if (gWakeRead >= 0) fds.push_back({gWakeRead, POLLIN, 0});
  idle::WaitForDescriptors(fds, deadlineMs);
}

}  // namespace detail

namespace {

// For the idle wait: held bytes are due then.
uint64_t HeldDueMs() {
  uint64_t due = UINT64_MAX;
  for (const Port& port : TheDriver().ports) {
    if (!port.active || port.relay.driverEnd >= 0) continue;
    if (const auto at = port.filter.DueMs()) due = std::min(due, *at);
  }
  return due;
}

// Every line's bytes reach the caller before the process ends.
void DrainAtExit() {
  for (Port& port : TheDriver().ports) {
    if (!port.line || port.lost || port.wire.empty()) continue;
    FlushBeforeClose(port);
  }
}

// A terminal line gets its modes back when the process really ends.
void RestoreLines() {
  for (Port& port : TheDriver().ports) {
    if (port.line) port.line->RestoreModes();
  }
}

// SIGHUP (the line hung up) and SIGTERM (the BBS shuts the node down) both end the call
// as a lost carrier.
void InstallHangUpHandler() {
  Driver& driver = TheDriver();
  if (driver.hangUpHandler) return;
  driver.hangUpHandler = true;
  if (gWakeRead < 0) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWakeRead = fds[0];
      gWakeWrite = fds[1];
    }
  }
  idle::AddWaitSource(SignalWakeFd);
  idle::AddWaitDeadline(HeldDueMs);
  AddEndStep(EndStage::kFlush, DrainAtExit);
  AddEndStep(EndStage::kRestore, RestoreLines);
  WatchLineForChildren();
  for (int signal : {SIGHUP, SIGTERM}) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // A door started with the signal ignored (nohup) keeps it so.
    if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) continue;
    // Only recorded: the watchdog sees the carrier gone and ends the program its way
    // (which gives the sysop's terminal back too).
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnHangUp;
    sigaction(signal, &action, nullptr);
  }
}

void StartWatching(Port& port) {
  if (port.epollFd >= 0 || !port.line || port.line->Closed()) return;
  port.epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (port.epollFd < 0) {
    idle::AddWaitSource(port.line->ReadFd());  // still wakes for the caller's bytes
    return;
  }
  epoll_event in{};
  in.events = EPOLLIN;
  in.data.fd = port.line->ReadFd();
  epoll_ctl(port.epollFd, EPOLL_CTL_ADD, port.line->ReadFd(), &in);
  if (port.line->WriteFd() != port.line->ReadFd()) {
    epoll_event out{};
    out.data.fd = port.line->WriteFd();
    epoll_ctl(port.epollFd, EPOLL_CTL_ADD, port.line->WriteFd(), &out);
  }
  port.watchingOutput = false;
  idle::AddWaitSource(port.epollFd);
}

void WatchOutput(Port& port, bool on) {
  if (port.epollFd < 0 || port.watchingOutput == on) return;
  port.watchingOutput = on;
  const int fd = port.line->WriteFd();
  epoll_event event{};
  event.data.fd = fd;
  event.events = (on ? EPOLLOUT : 0u) | (fd == port.line->ReadFd() ? EPOLLIN : 0u);
  epoll_ctl(port.epollFd, EPOLL_CTL_MOD, fd, &event);
}

// The caller's keys for the door: from a UTF-8 terminal in code page 437.
void Deliver(Port& port, std::string_view keys) {
  if (port.binding.utf8) {
    port.utf8In.Decode(keys, port.received);
  } else {
    port.received.append(keys);
  }
}

// Each frame the filter dropped, once, in the debug log.
void NoteDropped(Port& port) {
  const auto number = &port - TheDriver().ports.data() + 1;
  for (const frame_filter::Dropped& frame : port.filter.TakeDropped()) {
    Note("COM" + std::to_string(number) + ": " + frame_filter::Describe(frame));
  }
}

// The caller's bytes, telnet taken out: what is not a transfer's frame is for the door.
void Receive(Port& port, std::string_view data) {
  if (!port.filter.Armed()) return Deliver(port, data);
  std::string keys;
  port.filter.Feed(data, TheClock().MonotonicMs(), keys);
  Deliver(port, keys);
  NoteDropped(port);
}

// Bytes the filter held back that are due now reach the door.
void ReleaseHeld(Port& port) {
  if (!port.filter.Armed()) return;
  std::string keys;
  port.filter.Release(TheClock().MonotonicMs(), keys);
  Deliver(port, keys);
  NoteDropped(port);
}

// The codec folds CR NUL and CR LF only outside binary, or never on a line someone else
// negotiated (a child's transfer needs its bytes); the door reads them as one CR always.
void DecodeForDoor(Port& port, std::string_view bytes) {
  std::string data;
  std::string door;
  for (char c : bytes) {
    const bool codecFolds = port.codec->FoldsCr();
    data.clear();
    port.codec->Decode(std::string_view(&c, 1), data, port.wire);
    if (codecFolds) {
      if (!data.empty()) port.afterCr = false;
      door += data;
      continue;
    }
    for (char d : data) {
      const bool folded = port.afterCr && (d == '\0' || d == '\n');
      port.afterCr = !folded && d == '\r';
      if (!folded) door.push_back(d);
    }
  }
  Receive(port, door);
}

// Drains what the line takes and reads what the caller sent; notes a lost line.
void Pump(Port& port) {
  if (!port.line || port.lost) return;
  if (gHangUpSignal) return MarkLost(port);
  port.lastPumpMs = TheClock().MonotonicMs();
  port.readDue = false;
  Drain(port);
  bool lost = false;
  char chunk[kReadChunk];
  while (!port.lost && port.received.size() < kReceiveCapacity && port.wire.size() < kWireLimit) {
    const std::size_t room = kReceiveCapacity - port.received.size();
    const std::size_t n = port.line->Read(chunk, std::min(room, sizeof chunk), lost);
    if (n == 0) break;
    const std::string_view bytes(chunk, n);
    if (port.codec) {
      DecodeForDoor(port, bytes);  // never more out than in
      Drain(port);
    } else {
      Receive(port, bytes);
    }
  }
  if (lost || !port.line->CarrierDetect()) return MarkLost(port);
  WatchOutput(port, !port.wire.empty());
}

// Accepts byte into the transmit buffer when it fits (as it goes on the wire): first
// what it is for the caller's terminal (UTF-8 on a ",utf8" line), then the telnet coding.
// A full buffer is sent first.
bool Accept(Port& port, uint8_t byte) {
  char coded[utf8_coding::kMaxEncoded];
  std::size_t count = 1;
  if (port.binding.utf8) {
    count = utf8_coding::Encode(byte, coded);
  } else {
    coded[0] = static_cast<char>(byte);
  }
  const std::string_view screen(coded, count);
  std::size_t size = count;
  if (port.codec) {
    size = 0;
    for (char c : screen) size += telnet::Codec::EncodedSize(static_cast<uint8_t>(c));
  }
  if (port.wire.size() + size > kTransmitCapacity) Drain(port);
  if (port.lost || port.wire.size() + size > kTransmitCapacity) return false;
  if (port.codec) {
    telnet::Codec::Encode(screen, port.wire);
  } else {
    port.wire.append(screen);
  }
  return true;
}

// Each port's gathered bytes go out before the program waits. The line is not read
// here: a key taken now would be one the wait does not see coming.
void SendGathered() {
  for (Port& port : TheDriver().ports) {
    if (!port.active || !port.line || port.lost || port.relay.driverEnd >= 0) continue;
    port.readDue = true;  // what the wait woke for is read on the next call
    Drain(port);
    if (!port.lost) WatchOutput(port, !port.wire.empty());
  }
}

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

// Takes what fits of count bytes: the runs up to each IAC whole, each IAC (and every byte
// of a UTF-8 line, coded on its own) through Accept.
uint32_t TakeBlock(Port& port, const uint8_t* bytes, uint32_t count) {
  uint32_t taken = 0;
  while (taken < count) {
    const std::size_t room = kTransmitCapacity - std::min(port.wire.size(), kTransmitCapacity);
    std::size_t run = port.binding.utf8 ? 0 : std::min<std::size_t>(count - taken, room);
    const auto* first = reinterpret_cast<const char*>(bytes + taken);
    if (run > 0 && port.codec) {
      if (const void* iac = std::memchr(first, telnet::kIac, run)) {
        run = static_cast<std::size_t>(static_cast<const char*>(iac) - first);
      }
    }
    if (run > 0) {
      port.wire.append(first, run);
      taken += static_cast<uint32_t>(run);
      continue;
    }
    if (!Accept(port, bytes[taken])) break;
    ++taken;
  }
  return taken;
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

void Reset() {
  Driver& driver = TheDriver();
  for (Port& port : driver.ports) {
    StopWatching(port);
    DropRelay(port);
    port = Port{};
  }
  driver.loaded = false;
  gHangUpSignal = 0;
  caller_streams::Reset();
  if (gWakeRead >= 0) {
    char sink[64];
    while (read(gWakeRead, sink, sizeof sink) > 0) {
    }
  }
}

}  // namespace platform::fossil
