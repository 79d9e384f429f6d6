// The configurable test machine; see machine_responder.h.
#include "support/machine_responder.h"

namespace testsupport {

using platform::Registers;

// Plays the PC behind a test's interrupt calls: it takes the registers, changes them as the
// configured machine would, and logs the call. A handler installed for the vector replaces the
// built-in answer. Otherwise the vector picks one of four answerers, which read the configuration
// and leave the registers alone for what they don't support, so a probe sees its own values come
// back. The count methods read the log by its entry registers.
void MachineResponder::Interrupt(uint8_t vector, Registers& regs) {
  IssuedInterrupt call{vector, regs, regs};
  if (auto it = handlers_.find(vector); it != handlers_.end()) {
    it->second(regs);
  } else {
    switch (vector) {
      case 0x10:
        Video(regs);
        break;
      case 0x15:
        System(regs);
        break;
      case 0x21:
        Dos(regs);
        break;
      case 0x2F:
        Multiplex(regs);
        break;
      default:
        break;
    }
  }
  // The entry registers were copied before the answer, so in keeps the question while out takes
  // the result. Unanswered vectors are logged too, with both alike.
  call.out = regs;
  issued_.push_back(call);
}

uint8_t MachineResponder::PortIn(uint16_t port) {
  if (port != 0x3DA && port != 0x3BA) return 0xFF;
  ++portReads_;
  // Successive reads give 1, 0, 1, 9 and repeat, so a loop waiting for bit 0 or bit 3 to change
  // comes to an end.
  return (portReads_ % 4 == 0) ? 0x09 : static_cast<uint8_t>(portReads_ & 1);
}

void MachineResponder::SetVectorHandler(uint8_t vector, Handler handler) {
  if (handler) {
    handlers_[vector] = std::move(handler);
  } else {
    // An empty handler gives the vector back to the built-in answers.
    handlers_.erase(vector);
  }
}

int MachineResponder::Count(uint8_t vector, uint16_t ax) const {
  int n = 0;
  for (const IssuedInterrupt& call : issued_) n += call.vector == vector && call.in.ax == ax;
  return n;
}

int MachineResponder::CountFunction(uint8_t vector, uint8_t ah) const {
  int n = 0;
  for (const IssuedInterrupt& call : issued_) n += call.vector == vector && call.in.ah() == ah;
  return n;
}

void MachineResponder::Video(Registers& regs) const {
  const Adapter a = config_.adapter;
  switch (regs.ah()) {
    case 0x0F:
      regs.set_al(config_.videoMode);
      regs.set_ah(80);
      regs.set_bh(0);
      break;
    case 0x12:
      if (regs.bl() == 0x10 && (a == Adapter::kEga || a == Adapter::kVga)) {
        // BH is 1 for a monochrome mode and 0 for colour; BL 3 stands for 256K of video memory.
        regs.bx = config_.videoMode == 7 ? 0x0103 : 0x0003;
        regs.cx = 0x0009;
      } else if (regs.bl() == 0x32 && (a == Adapter::kMcga || a == Adapter::kVga)) {
        regs.set_al(0x12);
      }
      break;
    case 0x1A:
      if (regs.al() == 0 && (a == Adapter::kMcga || a == Adapter::kVga)) {
        regs.set_al(0x1A);
        // Display codes in BL: 08h is a VGA with a colour screen, 0Ch an MCGA with one.
        regs.bx = a == Adapter::kVga ? 0x0008 : 0x000C;
      }
      break;
    case 0x1C:
      if (regs.al() == 0 && a == Adapter::kVga) {
        regs.set_al(0x1C);
        regs.bx = 0x000C;
      }
      break;
    case 0xFE:  // DESQview: the window's shadow buffer
      if (config_.desqview) {
        regs.es = config_.shadowSegment;
        regs.di = config_.shadowOffset;
      }
      break;
    default:
      break;
  }
}

void MachineResponder::System(Registers& regs) const {
  if (config_.desqview && regs.ax == 0xDE07) regs.ax = config_.desqviewWindow;
}

void MachineResponder::Dos(Registers& regs) const {
  switch (regs.ah()) {
    case 0x2B:
      // CX and DX spell "DESQ", an impossible date that DESQview takes as its installation check.
      if (regs.al() == 0x01 && regs.cx == 0x4445 && regs.dx == 0x5351 && config_.desqview) {
        regs.set_al(0x00);
        regs.set_bh(config_.desqviewMajor);
        regs.set_bl(config_.desqviewMinor);
      } else {
        regs.set_al(0xFF);  // an invalid date
      }
      break;
    case 0x30:
      regs.set_al(config_.dosMajor);
      regs.set_ah(config_.dosMinor);
      break;
    case 0x44:
      if (regs.al() == 0x0B) regs.flags &= static_cast<uint16_t>(~platform::kCarryFlag);
      break;
    case 0xDC:
      regs.set_al(config_.netware ? config_.netwareConnection : 0);
      break;
    case 0xEA:
      if (config_.netware && regs.al() == 0) {
        regs.set_bh(config_.netwareMajor);
        regs.set_bl(config_.netwareMinor);
      }
      break;
    default:
      break;
  }
}

void MachineResponder::Multiplex(Registers& regs) const {
  switch (regs.ax) {
    case 0x1000:
      regs.set_al(config_.share ? 0xFF : 0x00);
      break;
    case 0x160A:
      if (config_.windows) {
        regs.ax = 0;
        regs.set_bh(config_.windowsMajor);
        regs.set_bl(config_.windowsMinor);
        regs.cx = config_.windowsMode;
      }
      break;
    case 0x1680:
      // AL stays 80h on an older DOS without Windows, which tells the caller that giving up its
      // time slice is unsupported.
      if (config_.windows || config_.dosMajor >= 5) regs.set_al(0x00);
      break;
    case 0xD44D:
      if (config_.fourDos && regs.bh() == 0) {
        regs.ax = 0x44DD;
        // Here the major version is in BL and the minor in BH, the reverse of the Windows answer
        // above.
        regs.set_bl(config_.fourDosMajor);
        regs.set_bh(config_.fourDosMinor);
        regs.dx = config_.fourDosShell;
      }
      break;
    default:
      break;
  }
}

}  // namespace testsupport
