// The host responder: this machine's answers to the probes the system issues, plus the
// handler tables through which the FOSSIL, EMS and XMS drivers join the bus.
#include "platform/machine/host_responder.h"

#include <array>
#include <thread>

#include "platform/dos/dos.h"

namespace platform {
namespace {

constexpr uint8_t kTextMode3 = 0x03;
constexpr uint8_t kColumns = 80;
constexpr uint16_t kVgaStatusPort = 0x3DA;
constexpr uint16_t kMonoStatusPort = 0x3BA;

// Successive status reads: display enable (bit 0) toggles at every read, vertical
// retrace (bit 3, with bit 0) comes every fourth, so a writer waiting for either edge
// is through within a few reads.
constexpr std::array<uint8_t, 4> kRetracePattern = {0x00, 0x01, 0x00, 0x09};

void DefaultIdle() {
  std::this_thread::yield();
}

// All zero at start, so the half megabyte lies in zero pages rather than in the
// program file; no idle handler set means DefaultIdle.
struct HostTables {
  std::array<HostVectorHandler, 256> vectors{};
  std::array<std::array<HostVectorHandler, 256>, 256> functions{};
  HostIdleHandler idle = nullptr;
};

HostTables& Tables() {
  static HostTables tables;
  return tables;
}

void Idle() {
  const HostIdleHandler idle = Tables().idle;
  (idle != nullptr ? idle : DefaultIdle)();
}

// INT 10h, video BIOS of a VGA.
void VideoBios(Registers& regs) {
  switch (regs.ah()) {
    case 0x0F:  // current video mode
      regs.set_al(kTextMode3);
      regs.set_ah(kColumns);
      regs.set_bh(0);
      break;
    case 0x12:                  // alternate select
      if (regs.bl() == 0x10) {  // EGA information: colour, 256 KB, switches 9
        regs.bx = 0x0003;
        regs.cx = 0x0009;
      } else if (regs.bl() == 0x32) {  // video addressing: supported
        regs.set_al(0x12);
      }
      break;
    case 0x1A:  // display combination: VGA with colour display
      if (regs.al() == 0x00) {
        regs.set_al(0x1A);
        regs.bx = 0x0008;
      }
      break;
    case 0x1C:  // video state buffer size
      if (regs.al() == 0x00) {
        regs.set_al(0x1C);
        regs.bx = 0x000C;
      }
      break;
    default:  // 0FEh (DESQview shadow buffer) and the rest: nobody answers
      break;
  }
}

// INT 15h: the time-slice release of a multitasker is taken as a chance to idle.
void SystemServices(Registers& regs) {
  if (regs.ax == 0x1000) Idle();
}

// INT 21h, the probes only; DOS's file services are reached through platform/dos.h.
void Dos(Registers& regs) {
  switch (regs.ah()) {
    case 0x2B:  // set date: refused, the host's date is not the program's to change
      regs.set_al(0xFF);
      break;
    case 0x30:  // version: MS-DOS
      regs.set_al(dos::kVersionMajor);
      regs.set_ah(dos::kVersionMinor);
      regs.bx = 0xFF00;
      regs.cx = 0;
      break;
    case 0x44:
      if (regs.al() == 0x0B) regs.flags &= static_cast<uint16_t>(~kCarryFlag);  // retry count
      break;
    case 0xDC:  // NetWare connection number: no shell, as DOS answers an unused call
      regs.set_al(0);
      break;
    default:
      break;
  }
}

// INT 2Fh, the multiplex interrupt.
void Multiplex(Registers& regs) {
  switch (regs.ax) {
    case 0x1000:  // SHARE installation check: not installed
      regs.set_al(0x00);
      break;
    case 0x1680:  // release time slice: supported
      Idle();
      regs.set_al(0x00);
      break;
    default:  // 160Ah (Windows), D44Dh (4DOS) and the rest: nobody answers
      break;
  }
}

class HostMachine final : public InterruptResponder {
 public:
  void Interrupt(uint8_t vector, Registers& regs) override {
    HostTables& tables = Tables();
    if (HostVectorHandler f = tables.functions[vector][regs.ah()]; f != nullptr) return f(regs);
    if (HostVectorHandler v = tables.vectors[vector]; v != nullptr) return v(regs);
    switch (vector) {
      case 0x10:
        return VideoBios(regs);
      case 0x15:
        return SystemServices(regs);
      case 0x21:
        return Dos(regs);
      case 0x2F:
        return Multiplex(regs);
      default:
        return;
    }
  }

  uint8_t PortIn(uint16_t port) override {
    if (port != kVgaStatusPort && port != kMonoStatusPort) return 0xFF;  // open bus
    statusReads_ = (statusReads_ + 1) % kRetracePattern.size();
    return kRetracePattern[statusReads_];
  }

 private:
  std::size_t statusReads_ = 0;
};

}  // namespace

InterruptResponder& HostResponder() {
  static HostMachine host;
  return host;
}

void SetHostVectorHandler(uint8_t vector, HostVectorHandler handler) {
  Tables().vectors[vector] = handler;
}

void SetHostFunctionHandler(uint8_t vector, uint8_t function, HostVectorHandler handler) {
  Tables().functions[vector][function] = handler;
}

void SetHostIdleHandler(HostIdleHandler handler) {
  Tables().idle = handler;
}

}  // namespace platform
