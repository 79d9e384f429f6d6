// The caller's telnet coding as a terminal program does it: commands taken out of what
// comes off the line and answered, 0xFF doubled in what goes on it. The scripted caller
// and the benchmarks' callers share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class TelnetClient {
 public:
  // Appends the data of wire to data and the answers to its commands to replies; a
  // command split across two calls is completed.
  void Decode(std::string_view wire, std::string& data, std::string& replies);
  // Appends data to wire with 0xFF doubled.
  static void Encode(std::string_view data, std::string& wire);
  // Both sides agreed on binary.
  bool Binary() const { return programOptions_[0] && ourOptions_[0]; }

 private:
  enum class State { kData, kIac, kVerb, kSub, kSubIac };
  void Answer(uint8_t verb, uint8_t option, std::string& replies);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool programOptions_[256] = {};
  bool ourOptions_[256] = {};
};

}  // namespace testsupport
