// The interrupt bus: software interrupts that the system issues with register values
// (INT 10h video BIOS, 14h FOSSIL, 15h, 21h probes, 2Fh multiplex, 67h EMS) and the
// I/O ports it reads. One responder answers; the host responder tells the truth about
// this machine, tests install responders that play other machines.
#pragma once

#include <cstdint>

namespace platform {

// The register record of an Intr call: ten 16-bit words.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;

  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
};

constexpr uint16_t kCarryFlag = 0x0001;

class InterruptResponder {
 public:
  virtual ~InterruptResponder() = default;
  // Handles INT vector with regs; an unanswered call leaves regs as they were, as an
  // interrupt that points at an IRET would.
  virtual void Interrupt(uint8_t vector, Registers& regs) = 0;
  virtual uint8_t PortIn(uint16_t port) = 0;
};

// Issues INT vector.
void Intr(uint8_t vector, Registers& regs);
// Reads an I/O port (3DAh is the CGA status register).
uint8_t PortIn(uint16_t port);

// The responder in force: the host's unless a test installed another. The caller
// keeps ownership; nullptr puts the host responder back.
void InstallResponder(InterruptResponder* responder);
InterruptResponder& HostResponder();

}  // namespace platform
