// A scripted FOSSIL driver for tests: answers INT 14h as a driver on one port would,
// records every call and every byte it took, and plays received bytes, carrier loss, a
// transmit buffer that stays full and an output buffer that does not drain.
// Install it on a MachineResponder (InstallOn) so the other probes keep their answers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/machine/interrupts.h"
#include "support/machine_responder.h"

namespace testsupport {

struct FossilCall {
  uint8_t function = 0;  // AH on entry
  platform::Registers in;
  uint64_t atMs = 0;  // monotonic time of the clock in force
};

struct FossilScript {
  // Initialise functions (1Ch, 04h) the driver answers with 1954h; the activation of
  // the port (DX other than 00FFh) answers only when activatePort is also on.
  bool answers1C = true;
  bool answers04 = true;
  bool activatePort = true;

  bool carrier = true;
  std::deque<uint8_t> received;  // bytes the caller typed, read by 02h

  // 0Bh refuses this many characters before taking one; -1 refuses for ever.
  int refuseCharacters = 0;
  // 03h reports the output buffer busy this many times; -1 for ever.
  int busyStatusReads = 0;
  // The most characters one 19h call takes.
  uint16_t blockLimit = 0xFFFF;
};

class FossilResponder {
 public:
  FossilScript& Script() { return script_; }
  void Handle(platform::Registers& regs);
  void InstallOn(MachineResponder& machine);

  const std::string& Sent() const { return sent_; }  // bytes the driver took, in order
  void ClearSent() { sent_.clear(); }
  const std::vector<FossilCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  int Count(uint8_t function) const;
  // The calls other than status reads (what changes the line or sends).
  std::vector<FossilCall> CallsExceptStatus() const;

 private:
  FossilScript script_;
  std::string sent_;
  std::vector<FossilCall> calls_;
};

}  // namespace testsupport
