// The caller's line as a drop file hands it over (DOOR32.SYS): a socket, a serial port's
// descriptor, or no handle at all, which means the caller is on the door's standard
// input and output (a BBS that runs the door on a pseudo-terminal). A socket carries
// plain data, as the BBSes that hand one over do the telnet coding themselves;
// VDOS_COM<n>=dropfile adds its options (",iac" for a BBS that hands over the raw telnet
// connection, ",telnet", ",utf8") to the line handed over. Any other VDOS_COM<n> that is
// set names the line itself, even where the drop file says local mode.
#pragma once

#include <cstdint>

namespace platform::fossil {

// kLocal: the drop file says local mode (comm type 0). kNone: it names no line the door
// can use; the port gets none.
enum class HandedLine : uint8_t { kTelnetSocket, kSerialPort, kLocal, kNone };

enum class HandOverResult : uint8_t {
  kTaken,            // the port's line is the handle now
  kStandardStreams,  // no handle (-1): the port is on standard input and output
  kEnvironment,      // VDOS_COM<n> names the port's line (not "dropfile"): that one stays
  kNoLine,           // the handle is no open socket (serial port): the port has no line
  kLocal,            // local mode, and no VDOS_COM<n> names a line instead
};

// What the door does to the bytes of the line it was handed.
enum class LineCoding : uint8_t {
  kPlain,        // as they are
  kTelnet,       // telnet coding without offers of its own (",iac")
  kNegotiation,  // telnet with the door's own offers (",telnet")
};

struct HandOver {
  HandOverResult result = HandOverResult::kNoLine;
  LineCoding coding = LineCoding::kPlain;
  bool operator==(const HandOver&) const = default;
};

// Binds port (0 = COM1) to what the drop file handed over; call before the port is used.
HandOver HandOverLine(int port, HandedLine kind, int64_t handle);

}  // namespace platform::fossil
