// The port's buffers: the transmit buffer gathered and drained into the line, the
// caller's bytes read, taken out of telnet, through the frame filter and from UTF-8
// into the receive buffer, and the door's bytes coded for the wire.
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/diagnostics.h"
#include "platform/base/idle_sources.h"
#include "platform/line/fossil_port.h"
#include "platform/line/frame_filter.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/transport.h"
#include "platform/line/utf8_coding.h"

namespace platform::fossil::detail {

namespace {

constexpr std::size_t kReadChunk = 1024;
constexpr uint64_t kTransmitTimeoutMs = 60000;  // a line that takes nothing for this long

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

}  // namespace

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

// For the idle wait: held bytes are due then.
uint64_t HeldDueMs() {
  uint64_t due = UINT64_MAX;
  for (const Port& port : TheDriver().ports) {
    if (!port.active || port.relay.driverEnd >= 0) continue;
    if (const auto at = port.filter.DueMs()) due = std::min(due, *at);
  }
  return due;
}

// Bytes the filter held back that are due now reach the door.
void ReleaseHeld(Port& port) {
  if (!port.filter.Armed()) return;
  std::string keys;
  port.filter.Release(TheClock().MonotonicMs(), keys);
  Deliver(port, keys);
  NoteDropped(port);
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

}  // namespace platform::fossil::detail
