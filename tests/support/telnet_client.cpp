// The caller's telnet client.
#include "support/telnet_client.h"

namespace testsupport {

namespace {

constexpr uint8_t kIac = 0xFF, kSb = 0xFA, kSe = 0xF0;
constexpr uint8_t kWill = 0xFB, kWont = 0xFC, kDo = 0xFD, kDont = 0xFE;
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

}  // namespace

void TelnetClient::Decode(std::string_view wire, std::string& data, std::string& replies) {
  while (!wire.empty()) {
    if (state_ == State::kData) {
      // Data up to the next IAC goes across whole: a megabyte of screen is not taken a
      // byte at a time.
      const std::size_t iac = wire.find(static_cast<char>(kIac));
      data.append(wire.substr(0, iac));
      if (iac == std::string_view::npos) return;
      wire.remove_prefix(iac + 1);
      state_ = State::kIac;
      continue;
    }
    const auto byte = static_cast<uint8_t>(wire.front());
    wire.remove_prefix(1);
    switch (state_) {
      case State::kData:
        break;
      case State::kIac:
        state_ = State::kData;
        if (byte == kIac) {
          data.push_back(static_cast<char>(byte));
        } else if (byte >= kWill) {
          verb_ = byte;
          state_ = State::kVerb;
        } else if (byte == kSb) {
          state_ = State::kSub;
        }
        break;
      case State::kVerb:
        state_ = State::kData;
        Answer(verb_, byte, replies);
        break;
      case State::kSub:
        if (byte == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = byte == kSe ? State::kData : State::kSub;
        break;
    }
  }
}

void TelnetClient::Encode(std::string_view data, std::string& wire) {
  while (!data.empty()) {
    const std::size_t iac = data.find(static_cast<char>(kIac));
    if (iac == std::string_view::npos) {
      wire.append(data);
      return;
    }
    wire.append(data.substr(0, iac + 1));
    wire.push_back(static_cast<char>(kIac));
    data.remove_prefix(iac + 1);
  }
}

// The least a terminal program does: it lets the program echo, suppress go-ahead and
// send binary, sends binary itself, refuses the rest, and never acknowledges a mode
// already in force (so that two peers cannot loop).
void TelnetClient::Answer(uint8_t verb, uint8_t option, std::string& replies) {
  const bool programSide = verb == kWill || verb == kWont;
  const bool wanted = programSide
                          ? (option == kBinary || option == kEcho || option == kSuppressGoAhead)
                          : option == kBinary;
  bool& on = programSide ? programOptions_[option] : ourOptions_[option];
  const bool enable = verb == kWill || verb == kDo;
  if (enable == on) return;
  on = enable && wanted;
  replies.push_back(static_cast<char>(kIac));
  replies.push_back(static_cast<char>(programSide ? (on ? kDo : kDont) : (on ? kWill : kWont)));
  replies.push_back(static_cast<char>(option));
}

}  // namespace testsupport
