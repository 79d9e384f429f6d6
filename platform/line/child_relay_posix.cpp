// A child reaches a telnet line through a socket pair: COMn gives it one end, and
// while it runs the driver relays between the other end and the line, decoding the
// caller's telnet and escaping the child's 0xFF (transfer programs speak raw bytes).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/child_wait.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_port.h"

namespace platform::fossil::detail {
namespace {

// A transfer runs at the line's pace only when each wake moves a lot: while a child runs
// the line's buffer may hold this much (the door writes nothing meanwhile).
constexpr std::size_t kRelayCapacity = 64 * 1024;
constexpr std::size_t kRelayWireLimit = kRelayCapacity + 1024;
constexpr std::size_t kRelayChunk = 32 * 1024;
// A transfer program writes a block at a time (a kilobyte for sz). Woken for each, the
// relay costs the program a wake-up per block and moves them one by one; after taking
// the program's bytes it looks for more only this much later, unless the caller says
// something first (an answer the program waits for).
constexpr uint64_t kHoldUs = 100;
// Less than a block is a header or an answer, after which the program waits (or writes
// the rest at once): no hold then.
constexpr std::size_t kHoldAfterBytes = 1024;

uint64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void CloseRelayEnds(Relay& relay) {
  if (relay.driverEnd >= 0) close(relay.driverEnd);
  if (relay.childEnd >= 0) close(relay.childEnd);
  relay.driverEnd = -1;
  relay.childEnd = -1;
}

// Without the line the child reads end of file; what the caller sent before goes first
// when the child takes it now.
void EndChildInput(Relay& relay) {
  if (relay.driverEnd < 0) return;
  if (!relay.toChild.empty()) {
    send(relay.driverEnd, relay.toChild.data(), relay.toChild.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  relay.toChild.clear();
  shutdown(relay.driverEnd, SHUT_RDWR);
  CloseRelayEnds(relay);
}

// Moves what both sides take now: the caller's bytes to the child and the child's to
// the line, neither buffer past its size. lineReady: the line may have bytes (false when
// the wait said it had none). The child's bytes are taken only once the line has taken
// all before them: while it takes nothing they wait in the pair and come over in large
// pieces when it does, instead of a wake for each piece the child writes. True when
// bytes came from the child.
bool PumpRelay(Port& port, bool lineReady) {
  Relay& relay = port.relay;
  if (relay.driverEnd < 0) return false;
  if (!port.lost && HangUpSignalled()) MarkLost(port);
  char chunk[kRelayChunk];
  std::size_t fromChild = 0;
  bool toldChild = false;
  bool childReady = true;
  for (bool moved = true; moved && !port.lost;) {
    moved = false;
    Drain(port);
    bool lost = false;
    if (lineReady && relay.toChild.size() < kRelayCapacity && port.wire.size() < kRelayWireLimit) {
      const std::size_t room = std::min(kRelayCapacity - relay.toChild.size(), sizeof chunk);
      const std::size_t n = port.line->Read(chunk, room, lost);
      if (n > 0) {
        port.codec->Decode(std::string_view(chunk, n), relay.toChild, port.wire);
        moved = true;
      }
      lineReady = n == room;  // less than asked for: the line had no more
    }
    if (lost || !port.line->CarrierDetect()) {
      MarkLost(port);
      break;
    }
    if (!relay.toChild.empty() && !relay.childClosed) {
      const ssize_t n = send(relay.driverEnd, relay.toChild.data(), relay.toChild.size(),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        relay.toChild.erase(0, static_cast<std::size_t>(n));
        moved = true;
        toldChild = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        relay.childClosed = true;
      }
    }
    if (relay.childClosed) relay.toChild.clear();
    // An escaped byte may take two: half the buffer's worth at a time.
    if (childReady && port.wire.empty() && !relay.childClosed) {
      const std::size_t room = std::min(kRelayCapacity / 2, sizeof chunk);
      const ssize_t n = recv(relay.driverEnd, chunk, room, MSG_DONTWAIT);
      if (n > 0) {
        telnet::Codec::Encode(std::string_view(chunk, static_cast<std::size_t>(n)), port.wire);
        moved = true;
        fromChild += static_cast<std::size_t>(n);
        childReady = static_cast<std::size_t>(n) == room;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        relay.childClosed = true;
      } else {
        childReady = false;
      }
    }
  }
  if (port.lost) EndChildInput(relay);
  // The child's answer to what it was just told is taken at once.
  if (toldChild) {
    relay.holdUntilUs = 0;
  } else if (fromChild >= kHoldAfterBytes) {
    relay.holdUntilUs = NowUs() + kHoldUs;
  }
  return fromChild > 0;
}

// Adds what the relay waits for; limitUs becomes the time left of a hold, when shorter.
void PrepareRelay(Port& port, std::vector<pollfd>& fds, int64_t& limitUs) {
  Relay& relay = port.relay;
  if (relay.driverEnd < 0) return;
  if (!relay.running) {
    // What the door has read but not taken is the child's now.
    relay.running = true;
    relay.toChild.insert(0, port.received + port.filter.TakeHeld());
    port.received.clear();
    port.afterCr = false;
  }
  if (port.lost) return;
  // A line that is not read now is not polled either: its hang-up would wake for nothing.
  if (relay.toChild.size() < kRelayCapacity && port.wire.size() < kRelayWireLimit) {
    fds.push_back({port.line->ReadFd(), POLLIN, 0});
  }
  if (!port.wire.empty()) fds.push_back({port.line->WriteFd(), POLLOUT, 0});
  if (!relay.childClosed) {
    short events = 0;
    if (!relay.toChild.empty()) events |= POLLOUT;
    if (port.wire.empty()) {
      const uint64_t now = relay.holdUntilUs != 0 ? NowUs() : 0;
      if (now < relay.holdUntilUs) {
        const auto left = static_cast<int64_t>(relay.holdUntilUs - now);
        if (limitUs < 0 || left < limitUs) limitUs = left;
      } else {
        relay.holdUntilUs = 0;
        events |= POLLIN;
      }
    }
    if (events != 0) fds.push_back({relay.driverEnd, events, 0});
  }
}

// The child has ended: what it wrote goes to the caller, then the pair is dropped.
void FinishRelay(Port& port) {
  Relay& relay = port.relay;
  if (relay.driverEnd < 0) return;
  while (!port.lost && !relay.childClosed) {
    FlushBeforeClose(port);
    if (!port.wire.empty()) break;  // the caller takes nothing: the rest is forgotten
    // Nothing more from the child now: it had nothing more to give (a program it left
    // behind may hold the pair open).
    if (!PumpRelay(port, true)) break;
  }
  if (!port.lost) FlushBeforeClose(port);
  CloseRelayEnds(relay);
  relay = Relay{};
}

class RelayHook : public child_wait::Hook {
 public:
  void Prepare(std::vector<pollfd>& fds) override;
  void Pump() override;
  void AfterWait(const std::vector<pollfd>& polled) override;
  int64_t WaitLimitUs() override { return limitUs_; }
  void ChildEnded() override;

 private:
  int64_t limitUs_ = -1;
};

RelayHook& TheRelayHook() {
  static RelayHook hook;
  return hook;
}

bool StartRelay(Port& port) {
  Relay& relay = port.relay;
  if (relay.driverEnd >= 0) return true;
  int pair[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  relay = Relay{};
  relay.driverEnd = pair[0];
  relay.childEnd = pair[1];
  fcntl(relay.driverEnd, F_SETFL, fcntl(relay.driverEnd, F_GETFL) | O_NONBLOCK);
  child_wait::AddHook(TheRelayHook());
  return true;
}

uint16_t OpenDevice(int index, uint8_t mode, int& hostFd) {
  Load();
  Port& port = TheDriver().ports[index];
  if (port.binding.kind == LineKind::kNone || !OpenLine(port)) return kDosFileNotFound;
  if (port.lost || port.line->Closed()) return kDosAccessDenied;
  FlushBeforeClose(port);
  if (port.codec) {
    if (!StartRelay(port)) return kDosAccessDenied;
    hostFd = fcntl(port.relay.childEnd, F_DUPFD_CLOEXEC, 3);
  } else {
    hostFd = port.line->ChildDescriptor(mode);
  }
  if (hostFd < 0) return kDosAccessDenied;
  // The child's end arms the frame filter (the hook sees every child end).
  port.lineForChild = true;
  WatchLineForChildren();
  return kDosOk;
}

void RelayHook::Prepare(std::vector<pollfd>& fds) {
  limitUs_ = -1;
  for (Port& port : TheDriver().ports) PrepareRelay(port, fds, limitUs_);
}

void RelayHook::Pump() {
  for (Port& port : TheDriver().ports) PumpRelay(port, true);
}

void RelayHook::AfterWait(const std::vector<pollfd>& polled) {
  for (Port& port : TheDriver().ports) {
    if (port.relay.driverEnd < 0) continue;
    // The line was not polled (a full buffer) or said nothing: no read for it now.
    bool lineReady = false;
    if (port.line && !port.lost) {
      for (const pollfd& p : polled) {
        if (p.fd == port.line->ReadFd() && (p.events & POLLIN) != 0 && p.revents != 0) {
          lineReady = true;
        }
      }
    }
    PumpRelay(port, lineReady || port.lost);
  }
}

void RelayHook::ChildEnded() {
  for (Port& port : TheDriver().ports) FinishRelay(port);
  child_wait::RemoveHook(*this);
}

template <int Index>
uint16_t DeviceProvider(uint8_t mode, int& hostFd) {
  return OpenDevice(Index, mode, hostFd);
}

template <int... Index>
void RegisterDevicesOf(std::integer_sequence<int, Index...>, bool on) {
  ((dos::RegisterDevice("COM" + std::to_string(Index + 1),
                        on ? dos::DeviceProvider(&DeviceProvider<Index>) : dos::DeviceProvider())),
   ...);
}

}  // namespace

void RegisterComDevices(bool on) {
  RegisterDevicesOf(std::make_integer_sequence<int, kPorts>{}, on);
}

void DropRelay(Port& port) {
  CloseRelayEnds(port.relay);
  child_wait::RemoveHook(TheRelayHook());
}

}  // namespace platform::fossil::detail
