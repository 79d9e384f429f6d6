// Fuzzes the telnet codec with whatever a caller may send, fed in pieces of varying
// size. Properties: the door never reads more than came in; each command is answered
// by at most one command (AYT by its one line); the door's own bytes, escaped, come
// back exactly in binary; and after any input, negotiation with a client that answers
// every change of its own state ends within a bounded number of exchanges (no two peers
// loop, even when the input had the door answer a peer that changed its mind).
//
// Input: byte 0 chooses the CR folding, whether the offer went out and the piece size;
// the rest is the caller's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line/telnet_codec.h"
#include "support/telnet_peer.h"

namespace {

using platform::telnet::Codec;
using platform::telnet::CrFolding;

constexpr int kRounds = 4 * platform::telnet::kMaxAnsweredChanges + 8;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
  Codec door((settings & 1) != 0 ? CrFolding::kUnlessBinary : CrFolding::kAlways);
  std::string toPeer = (settings & 2) != 0 ? door.Offer() : std::string();
  const std::size_t piece = 1 + (settings >> 2);

  std::string read;
  std::string replies;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    door.Decode(wire.substr(at, piece), read, replies);
  }
  Check(read.size() <= wire.size());
  Check(replies.size() <= 3 * wire.size() + platform::telnet::kAytAnswer.size() * wire.size() / 2);

  // Negotiation settles against a mirroring client however the door was left.
  testsupport::MirroringTelnetPeer peer;
  toPeer += replies;
  std::string toDoor;
  int rounds = 0;
  for (; rounds < kRounds && !(toPeer.empty() && toDoor.empty()); ++rounds) {
    std::string ignored;
    std::string fromDoor;
    door.Decode(toDoor, ignored, fromDoor);
    toDoor = peer.Answer(toPeer);
    toPeer = fromDoor;
  }
  Check(rounds < kRounds);

  // What the door sends comes back unchanged to a peer in binary both ways.
  Codec binary(CrFolding::kUnlessBinary);
  std::string ignored;
  binary.Decode(std::string("\xFF\xFB\x00", 3), ignored, ignored);
  if (binary.RemoteOn(platform::telnet::kOptBinary)) {
    std::string escaped;
    Codec::Encode(wire, escaped);
    std::string back;
    std::string none;
    binary.Decode(escaped, back, none);
    Check(back == wire);
  }
  return 0;
}
