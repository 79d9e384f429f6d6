// The caller's line as a drop file hands it over (DOOR32.SYS): the socket of a telnet
// connection the BBS has already negotiated, a serial port's descriptor, or no handle at
// all, which means the caller is on the door's standard input and output (a BBS that
// runs the door on a pseudo-terminal). VDOS_COM<n> still decides where it is set, unless
// it is "dropfile", which only adds its options (",utf8") to the line handed over.
#pragma once

#include <cstdint>

namespace platform::fossil {

// kNone: the drop file names no line the door can use; the port gets none.
enum class HandedLine : uint8_t { kTelnetSocket, kSerialPort, kNone };

enum class HandOverResult : uint8_t {
  kTaken,            // the port's line is the handle now
  kStandardStreams,  // no handle (negative): the port is on standard input and output
  kEnvironment,      // VDOS_COM<n> names the port's line (not "dropfile"): that one stays
  kNoLine,           // the handle is no open socket (serial port): the port has no line
};

// Binds port (0 = COM1) to what the drop file handed over; call before the port is used.
// A socket is coded as telnet without offers of the driver's own.
HandOverResult HandOverLine(int port, HandedLine kind, int64_t handle);

}  // namespace platform::fossil
