// The interrupt bus: routes Intr and PortIn to the responder in force.
#include "platform/machine/interrupts.h"

namespace platform {
namespace {

InterruptResponder* installedResponder = nullptr;

InterruptResponder& Current() {
  return installedResponder != nullptr ? *installedResponder : HostResponder();
}

}  // namespace

void Intr(uint8_t vector, Registers& regs) {
  Current().Interrupt(vector, regs);
}

uint8_t PortIn(uint16_t port) {
  return Current().PortIn(port);
}

void InstallResponder(InterruptResponder* responder) {
  installedResponder = responder;
}

}  // namespace platform
