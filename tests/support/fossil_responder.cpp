// The scripted FOSSIL driver: one switch over the INT 14h functions the kit uses.
#include "support/fossil_responder.h"

#include <algorithm>
#include <iterator>

#include "platform/base/clock.h"
#include "platform/memory/memory.h"

namespace testsupport {
namespace {

constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kProbePort = 0x00FF;

bool Consume(int& budget) {
  if (budget == 0) return false;
  if (budget > 0) --budget;
  return true;
}

}  // namespace

void FossilResponder::Handle(platform::Registers& regs) {
  calls_.push_back({regs.ah(), regs, platform::TheClock().MonotonicMs()});
  switch (regs.ah()) {
    case 0x02:  // receive with wait
      if (script_.received.empty()) {
        regs.ax = 0;
      } else {
        regs.ax = script_.received.front();
        script_.received.pop_front();
      }
      break;
    case 0x03: {  // status: AH bit 0 data ready, bit 5/6 output room/empty; AL bit 7 DCD
      uint16_t status = 0x0008;  // AL bit 3 is always set by real drivers
      if (!Consume(script_.busyStatusReads)) status |= 0x6000;
      if (!script_.received.empty()) status |= 0x0100;
      if (script_.carrier) status |= 0x0080;
      regs.ax = status;
      break;
    }
    case 0x04:
    case 0x1C: {
      const bool answers = regs.ah() == 0x1C ? script_.answers1C : script_.answers04;
      const bool probe = regs.dx == kProbePort;
      regs.ax = answers && (probe || script_.activatePort) ? kSignature : 0;
      break;
    }
    case 0x0B:  // transmit without wait
      if (Consume(script_.refuseCharacters)) {
        regs.ax = 0;
      } else {
        sent_.push_back(static_cast<char>(regs.al()));
        regs.ax = 1;
      }
      break;
    case 0x19: {  // write block from ES:DI
      const uint16_t taken = std::min(regs.cx, script_.blockLimit);
      for (uint16_t i = 0; i < taken; ++i) {
        sent_.push_back(
            static_cast<char>(*platform::memory::At(regs.es, static_cast<uint16_t>(regs.di + i))));
      }
      regs.ax = taken;
      break;
    }
    case 0x0A:  // purge input
      script_.received.clear();
      break;
    default:  // 05h, 06h, 0Fh, 1Dh: recorded only
      break;
  }
}

void FossilResponder::InstallOn(MachineResponder& machine) {
  machine.SetVectorHandler(0x14, [this](platform::Registers& regs) { Handle(regs); });
}

int FossilResponder::Count(uint8_t function) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(),
                    [function](const FossilCall& c) { return c.function == function; }));
}

std::vector<FossilCall> FossilResponder::CallsExceptStatus() const {
  std::vector<FossilCall> result;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
               [](const FossilCall& c) { return c.function != 0x03; });
  return result;
}

}  // namespace testsupport
