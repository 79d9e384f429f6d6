// A telnet client for negotiation tests: it takes every option and answers a request
// only when it changes its own state (RFC 854's rule, without RFC 1143's queue), the
// client that ping-ponged with a driver acknowledging every change.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class MirroringTelnetPeer {
 public:
  // Answers for the commands in bytes (other bytes are ignored; a command split across
  // two calls is completed).
  std::string Answer(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
      const auto byte = static_cast<uint8_t>(c);
      if (got_ == 0) {
        if (byte == kIac) got_ = 1;
      } else if (got_ == 1) {
        verb_ = byte;
        got_ = (byte >= kWill && byte <= kDont) ? 2 : 0;
      } else {
        got_ = 0;
        Negotiate(verb_, byte, out);
      }
    }
    return out;
  }

  bool LocalOn(uint8_t option) const { return local_[option]; }
  bool RemoteOn(uint8_t option) const { return remote_[option]; }

 private:
  static constexpr uint8_t kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254;

  void Negotiate(uint8_t verb, uint8_t option, std::string& out) {
    const bool theirs = verb == kWill || verb == kWont;
    const bool enable = verb == kWill || verb == kDo;
    bool& on = theirs ? remote_[option] : local_[option];
    if (on == enable) return;  // already so: not acknowledged
    on = enable;
    const uint8_t answer = theirs ? (enable ? kDo : kDont) : (enable ? kWill : kWont);
    out += {static_cast<char>(kIac), static_cast<char>(answer), static_cast<char>(option)};
  }

  int got_ = 0;
  uint8_t verb_ = 0;
  std::array<bool, 256> local_{};
  std::array<bool, 256> remote_{};
};

}  // namespace testsupport
