// The telnet coding: a command parser that strips IAC sequences and subnegotiations
// from the caller's bytes, answers option requests by the Q method (RFC 1143) and AYT,
// and the escaping of the door's 0xFF.
#include "platform/line/telnet_codec.h"

#include <algorithm>

#include "platform/base/control_chars.h"

namespace platform::telnet {
namespace {

using control::kCr;
constexpr uint8_t kLf = control::kLineFeed;
constexpr uint8_t kNul = 0;  // after a CR: the caller's CR alone

constexpr std::array<uint8_t, 3> kLocalOptions = {kOptEcho, kOptSga, kOptBinary};
constexpr std::array<uint8_t, 2> kRemoteOptions = {kOptBinary, kOptSga};
constexpr std::array<uint8_t, 1> kRemoteOffers = {kOptBinary};

template <std::size_t N>
bool Supported(const std::array<uint8_t, N>& options, uint8_t option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

void Command(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

std::string Codec::Offer() {
  std::string out;
  for (uint8_t option : kLocalOptions) Ask(false, option, true, out);
  for (uint8_t option : kRemoteOffers) Ask(true, option, true, out);
  return out;
}

// A peer that types is not looping: its option changes are answered again.
void Codec::PeerSentData() {
  if (!changesCounted_) return;
  changesCounted_ = false;
  for (OptionState& s : local_) s.answered = 0;
  for (OptionState& s : remote_) s.answered = 0;
}

void Codec::Data(uint8_t byte, std::string& data) {
  PeerSentData();
  data.push_back(static_cast<char>(byte));
  if (byte == kCr && FoldCr()) state_ = State::kAfterCr;
}

// RFC 1143 section 7, "we want to enable / disable the option".
void Codec::Ask(bool theirs, uint8_t option, bool enable, std::string& out) {
  OptionState& s = theirs ? remote_[option] : local_[option];
  const uint8_t verb = theirs ? (enable ? kDo : kDont) : (enable ? kWill : kWont);
  const Q settled = enable ? Q::kYes : Q::kNo;
  const Q leaving = enable ? Q::kNo : Q::kYes;
  const Q wantThis = enable ? Q::kWantYes : Q::kWantNo;
  const Q wantOther = enable ? Q::kWantNo : Q::kWantYes;
  if (s.state == settled) return;
  if (s.state == leaving) {
    s.state = wantThis;
    Command(out, verb, option);
  } else if (s.state == wantOther) {
    s.opposite = true;  // asked again once the peer has answered the other request
  } else {
    s.opposite = false;  // already on its way
  }
}

// RFC 1143 section 7, receiving WILL/WONT (the peer's side) or DO/DONT (ours).
void Codec::Negotiate(uint8_t verb, uint8_t option, std::string& replies) {
  const bool theirs = verb == kWill || verb == kWont;
  OptionState& s = theirs ? remote_[option] : local_[option];
  const bool enable = verb == kWill || verb == kDo;
  const uint8_t yes = theirs ? kDo : kWill;
  const uint8_t no = theirs ? kDont : kWont;
  const bool answering = s.answered < kMaxAnsweredChanges;
  if (enable) {
    switch (s.state) {
      case Q::kNo:
        if (!answering) return;  // a peer flipping the option for ever: no more answers
        if (theirs ? Supported(kRemoteOptions, option) : Supported(kLocalOptions, option)) {
          s.state = Q::kYes;
          ++s.answered;
          changesCounted_ = true;
          Command(replies, yes, option);
        } else {
          Command(replies, no, option);  // the same refusal however often asked
        }
        return;
      case Q::kYes:
        return;
      case Q::kWantNo:
        // A refusal answered by an enable is a peer's error; the opposite queued is ours.
        s.state = s.opposite ? Q::kYes : Q::kNo;
        s.opposite = false;
        return;
      case Q::kWantYes:
        if (s.opposite) {
          s.state = Q::kWantNo;
          s.opposite = false;
          Command(replies, no, option);
        } else {
          s.state = Q::kYes;
        }
        return;
    }
    return;
  }
  switch (s.state) {
    case Q::kNo:
      return;
    case Q::kYes:
      s.state = Q::kNo;
      if (!answering) return;
      ++s.answered;
      changesCounted_ = true;
      Command(replies, no, option);
      return;
    case Q::kWantNo:
      if (s.opposite) {
        s.state = Q::kWantYes;
        s.opposite = false;
        Command(replies, yes, option);
      } else {
        s.state = Q::kNo;
      }
      return;
    case Q::kWantYes:
      s.state = Q::kNo;
      s.opposite = false;
      return;
  }
}

void Codec::Decode(std::string_view wire, std::string& data, std::string& replies) {
  const char* at = wire.data();
  const char* const end = at + wire.size();
  while (at < end) {
    if (state_ == State::kData) {
      // Plain bytes go across as one run, up to the next IAC (or CR, where it folds).
      const bool fold = FoldCr();
      const char* stop = at;
      while (stop < end && static_cast<uint8_t>(*stop) != kIac &&
             !(fold && static_cast<uint8_t>(*stop) == kCr)) {
        ++stop;
      }
      if (stop != at) {
        PeerSentData();
        data.append(at, static_cast<std::size_t>(stop - at));
      }
      at = stop;
      if (at == end) break;
    }
    const auto byte = static_cast<uint8_t>(*at++);
    switch (state_) {
      case State::kAfterCr:
        state_ = State::kData;
        if (byte == kNul || byte == kLf) break;
        [[fallthrough]];
      case State::kData:
        if (byte == kIac) {
          state_ = State::kIac;
        } else {
          Data(byte, data);
        }
        break;
      case State::kIac:
        state_ = State::kData;
        if (byte == kIac) {
          Data(byte, data);
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          verb_ = byte;
          state_ = State::kVerb;
        } else if (byte == kSb) {
          state_ = State::kSub;
        } else if (byte == kAyt) {
          replies.append(kAytAnswer);
        }
        // NOP, DM, BRK, IP, AO, EC, EL, GA and stray SE: nothing for the door.
        break;
      case State::kVerb:
        state_ = State::kData;
        Negotiate(verb_, byte, replies);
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

void Codec::Encode(std::string_view data, std::string& wire) {
  // Runs between two 0xFF are appended whole; each 0xFF ends its run doubled.
  while (!data.empty()) {
    const std::size_t iac = data.find(static_cast<char>(kIac));
    if (iac == std::string_view::npos) {
      wire.append(data);
      return;
    }
    wire.append(data.data(), iac + 1);
    wire.push_back(static_cast<char>(kIac));
    data.remove_prefix(iac + 1);
  }
}

}  // namespace platform::telnet
