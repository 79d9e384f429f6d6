// A configurable PC for tests: answers the video, DOS and multiplex probes as the
// machine described by MachineConfig would, and records every interrupt issued.
// Install it for a test's lifetime with ScopedResponder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/machine/interrupts.h"

namespace testsupport {

enum class Adapter { kMono, kCga, kEga, kMcga, kVga };

struct MachineConfig {
  Adapter adapter = Adapter::kVga;
  uint8_t videoMode = 3;  // INT 10h AH=0Fh; 7 for a monochrome screen

  uint8_t dosMajor = 5;  // 20 plays an OS/2 DOS session
  uint8_t dosMinor = 0;

  bool desqview = false;
  uint8_t desqviewMajor = 2;
  uint8_t desqviewMinor = 42;
  uint16_t desqviewWindow = 1;
  uint16_t shadowSegment = 0x1234;  // the window's shadow buffer (INT 10h AH=FEh)
  uint16_t shadowOffset = 0x0010;

  bool fourDos = false;
  uint8_t fourDosMajor = 4;
  uint8_t fourDosMinor = 2;
  uint8_t fourDosShell = 0;

  bool netware = false;
  uint8_t netwareConnection = 1;
  uint8_t netwareMajor = 3;
  uint8_t netwareMinor = 26;

  bool windows = false;
  uint8_t windowsMajor = 3;
  uint8_t windowsMinor = 10;
  uint16_t windowsMode = 3;  // CX of INT 2Fh 160Ah: 2 standard, 3 enhanced

  bool share = false;
};

// One interrupt as issued and as answered.
struct IssuedInterrupt {
  uint8_t vector = 0;
  platform::Registers in;
  platform::Registers out;
};

class MachineResponder : public platform::InterruptResponder {
 public:
  using Handler = std::function<void(platform::Registers&)>;

  explicit MachineResponder(MachineConfig config = {}) : config_(config) {}

  void Interrupt(uint8_t vector, platform::Registers& regs) override;
  // 3DAh and 3BAh alternate display enable and retrace; other ports read FFh.
  uint8_t PortIn(uint16_t port) override;

  MachineConfig& Config() { return config_; }
  // Takes over a whole vector (FOSSIL, EMS) before the machine's own answers.
  void SetVectorHandler(uint8_t vector, Handler handler);

  const std::vector<IssuedInterrupt>& Issued() const { return issued_; }
  void ClearIssued() { issued_.clear(); }
  // How many times INT vector was issued with AX (or with AH, ignoring AL) on entry.
  int Count(uint8_t vector, uint16_t ax) const;
  int CountFunction(uint8_t vector, uint8_t ah) const;
  bool WasIssued(uint8_t vector, uint16_t ax) const { return Count(vector, ax) > 0; }
  bool WasIssuedFunction(uint8_t vector, uint8_t ah) const { return CountFunction(vector, ah) > 0; }
  int PortReads() const { return portReads_; }

 private:
  void Video(platform::Registers& regs) const;
  void System(platform::Registers& regs) const;
  void Dos(platform::Registers& regs) const;
  void Multiplex(platform::Registers& regs) const;

  MachineConfig config_;
  std::map<uint8_t, Handler> handlers_;
  std::vector<IssuedInterrupt> issued_;
  int portReads_ = 0;
};

// Installs a responder for the enclosing scope and puts the host's back afterwards.
class ScopedResponder {
 public:
  explicit ScopedResponder(platform::InterruptResponder& responder) {
    platform::InstallResponder(&responder);
  }
  ~ScopedResponder() { platform::InstallResponder(nullptr); }
  ScopedResponder(const ScopedResponder&) = delete;
  ScopedResponder& operator=(const ScopedResponder&) = delete;
};

}  // namespace testsupport
