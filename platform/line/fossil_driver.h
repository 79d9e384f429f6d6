// Platform-private: the FOSSIL driver that answers INT 14h on the host, the bindings
// of its ports to transports (VDOS_COM1..8) and the line each transport gives.
//
// Port n (DX = n, 0 = COM1) is bound by VDOS_COM<n+1>: "stdio", "fd:N", "tty:/dev/ttyS0"
// "connect:[HOST:]PORT" or "connect:/PATH" (the door connects to a BBS that waits for it,
// on TCP or a Unix-domain socket) or "dropfile" (the line DOOR32.SYS names, for the
// options), each optionally followed by ",telnet" (the door negotiates) or ",iac" (telnet
// coding only: a connection the BBS negotiated) and ",utf8", in any order. With none of
// the eight set and a standard input that is not a terminal, every port is on stdio.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine/interrupts.h"

namespace platform::fossil {

constexpr int kPorts = 8;

// kDropFile: the line a drop file hands over (DOOR32.SYS), none until it does.
enum class LineKind : uint8_t { kNone, kStdio, kDescriptor, kSerial, kConnect, kDropFile };

struct LineBinding {
  LineKind kind = LineKind::kNone;
  int fd = -1;           // for kDescriptor
  std::string device{};  // for kSerial
  bool telnet = false;   // the driver speaks telnet on the line
  // With telnet: the driver opens with offers of its own (",telnet"). A connection a
  // BBS negotiated already is only coded (",iac"): 0xFF doubled, commands taken out,
  // CR LF and CR NUL kept for a transfer program.
  bool offers = true;
  std::string host{};        // for kConnect: empty for the loopback address
  uint16_t tcpPort = 0;      // for kConnect
  std::string socketPath{};  // for kConnect to a Unix-domain socket instead of TCP
  bool utf8 = false;         // the caller's terminal takes and sends UTF-8
  bool operator==(const LineBinding&) const = default;
};

// One VDOS_COM value; anything not understood binds nothing.
LineBinding ParseBinding(std::string_view value);

// The bindings of the eight ports from their VDOS_COM values (nullopt: unset).
std::array<LineBinding, kPorts> ChooseBindings(
    const std::array<std::optional<std::string>, kPorts>& values, bool stdinTerminal);

// The INT 14h handler. Reads the bindings from the host environment on first use.
void Interrupt(Registers& regs);

// Puts the driver on the host responder's INT 14h and COM1-COM8 in the DOS device
// table; called once at program start.
void InstallDriver();
// Takes both away again.
void RemoveDriver();

// Closes every line the driver opened and forgets the bindings, so the next call reads
// VDOS_COM* again. A test seam (fossil_driver_seam.cpp, in platform_line_seams): not
// in any program.
void Reset();

}  // namespace platform::fossil
