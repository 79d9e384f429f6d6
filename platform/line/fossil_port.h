// Platform-private: the FOSSIL driver's ports, shared by the driver's functions and
// the relay that carries a child's bytes to a telnet line.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line/fossil_driver.h"
#include "platform/line/frame_filter.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/transport.h"
#include "platform/line/utf8_coding.h"

namespace platform::fossil::detail {

// As much as the door hands over in one block write (the high memory area), so a screen
// or a display's run goes on the wire in one send: the kernel's socket buffer is the
// UART's, and it holds far more.
constexpr std::size_t kTransmitCapacity = 64 * 1024;
constexpr std::size_t kReceiveCapacity = 4096;
// Telnet answers go out even when the door filled the buffer; past this the caller's
// bytes are left unread until the line takes what is waiting.
constexpr std::size_t kWireLimit = kTransmitCapacity + 1024;

// The socket pair of a child on a telnet line, from the first open of COMn until the
// child has ended.
struct Relay {
  int driverEnd = -1;        // non-blocking, the driver's
  int childEnd = -1;         // every open of COMn gets a copy of this one
  bool running = false;      // a child runs: the relay moves bytes
  bool childClosed = false;  // no more bytes come from the child
  std::string toChild;       // the caller's bytes, decoded, not yet taken by the child
  uint64_t holdUntilUs = 0;  // host clock: the child's bytes are not waited for before this
};

struct Port {
  LineBinding binding;
  std::unique_ptr<LineTransport> line;
  std::unique_ptr<telnet::Codec> codec;
  bool active = false;
  bool lost = false;
  std::string received;         // for the door
  utf8_coding::Decoder utf8In;  // a ",utf8" line: the caller's UTF-8 into code page 437
  std::string wire;             // for the line
  bool afterCr = false;         // the door's last byte was a CR of a binary stream
  Relay relay;
  int epollFd = -1;
  bool watchingOutput = false;
  // Gathering: what the door writes waits in wire until the buffer is full, the program
  // waits, or a status call follows another with no write between (someone polls).
  bool wroteSinceStatus = false;
  // The line refused bytes at the last drain: only then is what waits in wire not yet
  // on the wire for the "output buffer empty" status (the kernel's buffer is the UART).
  bool lineRefused = false;
  uint64_t lastPumpMs = 0;       // platform clock: the line was last drained and read
  bool readDue = true;           // the program waited since: the line is read on the next call
  uint8_t lastFunction = 0xFF;   // the INT 14h function last called on this port
  std::size_t statusWire = 0;    // bytes waiting for the line at the last status
  bool lostBeforeChild = false;  // lost before the running child started
  // Between the telnet and the UTF-8 decoding: a transfer's frames are not the door's keys
  // once a child that had the line has ended.
  frame_filter::Filter filter;
  bool lineForChild = false;  // COMn was opened since the last child ended
};

struct Driver {
  bool loaded = false;
  bool hangUpHandler = false;
  std::array<Port, kPorts> ports;
};

Driver& TheDriver();

// Set by SIGHUP or SIGTERM (fossil_wake_posix.cpp).
extern volatile sig_atomic_t gHangUpSignal;
// Readable once a hang-up or end signal came: the idle wait ends.
extern int gWakeRead;
extern int gWakeWrite;

// Reads the port bindings from the environment once.
void Load();
// A SIGHUP or SIGTERM arrived: every line counts as lost.
bool HangUpSignalled();
// Readable once one did (-1 before the driver was activated).
int SignalWakeFd();
void StopWatching(Port& port);
// The line is gone: what waits for it is forgotten.
void MarkLost(Port& port);
// Writes what the line takes now.
void Drain(Port& port);
// Opens the port's transport on first use (false: none is bound).
bool OpenLine(Port& port);
// Sends what is waiting before the line is closed, handed to a child or the process
// ends; bounded by carrier loss and by the transmit timeout (a line that takes nothing
// for a minute on the platform clock).
void FlushBeforeClose(Port& port);
// Installs the signal handlers and the driver's idle sources and end steps, once.
void InstallHangUpHandler();
// For the idle wait: held bytes are due then.
uint64_t HeldDueMs();

// The line in the idle wait (fossil_watch_posix.cpp).
void StartWatching(Port& port);
// Wakes the idle wait when the line takes more too.
void WatchOutput(Port& port, bool on);
// Sleeps in the host until the line moves, a signal came, or the deadline.
void WaitForLine(Port& port, uint64_t deadlineMs);

// The buffers (fossil_buffers_posix.cpp).
// Bytes the filter held back that are due now reach the door.
void ReleaseHeld(Port& port);
// Drains what the line takes and reads what the caller sent; notes a lost line.
void Pump(Port& port);
// Takes byte into the transmit buffer, coded for the wire, when it fits.
bool Accept(Port& port, uint8_t byte);
// Each port's gathered bytes go out before the program waits.
void SendGathered();
// Takes what fits of count bytes into the transmit buffer.
uint32_t TakeBlock(Port& port, const uint8_t* bytes, uint32_t count);

// COM1-COM8 as DOS devices that hand a child the caller's line.
void RegisterComDevices(bool on);
// Watches every active line for a hang-up while a child runs, and arms the frame filter
// of a line a child was given when it ends (once is enough).
void WatchLineForChildren();
// Closes a child's socket pair and stops relaying.
void DropRelay(Port& port);

}  // namespace platform::fossil::detail
