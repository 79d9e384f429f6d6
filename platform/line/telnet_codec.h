// The telnet coding of a caller's line (RFC 854 with the options of RFC 856 binary,
// 857 echo and 858 suppress-go-ahead): a pure byte transformer with no host access.
//
// Decoding keeps its state across calls: a command, a CR or a subnegotiation may be
// split between two reads. Nothing of a subnegotiation is stored, so a peer that never
// ends one costs no memory; its bytes are simply not the door's. Options are negotiated
// with the Q method of RFC 1143, one state per option and side: ours (ECHO, SGA and
// BINARY offered) and the peer's (BINARY and SGA accepted). A request for a state
// already in force is not acknowledged and an answer is never answered, so two peers
// cannot loop; a repeated request gets the same answer every time. A peer without the Q
// method that changed its mind (WONT then WILL in one breath) and answers each of our
// acknowledgements as a new request would still loop with any answering side, so an
// option the peer has turned over kMaxAnsweredChanges times without sending a byte of
// data in between is no longer answered (its WONT and DONT are still taken as said).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kAyt = 246;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptBinary = 0;  // RFC 856
constexpr uint8_t kOptEcho = 1;    // RFC 857
constexpr uint8_t kOptSga = 3;     // RFC 858

// The answer to IAC AYT (are you there).
constexpr std::string_view kAytAnswer = "\r\n[Yes]\r\n";

// How a CR from the caller is folded: always (what the door reads: CR NUL and CR LF
// are one key), only while the peer does not send binary (a transfer's bytes), or never
// (a connection someone else negotiated: its modes are not known, so the bytes are kept).
enum class CrFolding : uint8_t { kAlways, kUnlessBinary, kNever };

constexpr uint8_t kMaxAnsweredChanges = 4;

class Codec {
 public:
  explicit Codec(CrFolding folding = CrFolding::kAlways) : folding_(folding) {}

  // The opening negotiation: WILL ECHO, WILL SGA, WILL BINARY, DO BINARY.
  std::string Offer();

  // Caller bytes in; the door's bytes appended to data, answers for the caller to replies.
  void Decode(std::string_view wire, std::string& data, std::string& replies);

  // Door bytes out: 0xFF doubled, in binary mode too.
  static void Encode(std::string_view data, std::string& wire);
  static std::size_t EncodedSize(uint8_t byte) { return byte == kIac ? 2 : 1; }

  bool LocalOn(uint8_t option) const { return local_[option].state == Q::kYes; }
  bool RemoteOn(uint8_t option) const { return remote_[option].state == Q::kYes; }
  // True while a CR NUL or CR LF from the caller reads as one CR.
  bool FoldsCr() const { return FoldCr(); }

 private:
  enum class State : uint8_t { kData, kAfterCr, kIac, kVerb, kSub, kSubIac };
  // RFC 1143: NO, YES, WANTNO, WANTYES, each WANT with a queued opposite request.
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };

  struct OptionState {
    Q state = Q::kNo;
    bool opposite = false;  // the queue bit: the other change was asked meanwhile
    uint8_t answered = 0;   // changes the peer asked for and we acknowledged
  };

  void Data(uint8_t byte, std::string& data);
  void PeerSentData();
  // Our wish for an option: asks for it unless it is so or on its way.
  void Ask(bool theirs, uint8_t option, bool enable, std::string& out);
  void Negotiate(uint8_t verb, uint8_t option, std::string& replies);
  bool FoldCr() const {
    return folding_ == CrFolding::kAlways ||
           (folding_ == CrFolding::kUnlessBinary && !RemoteOn(kOptBinary));
  }

  CrFolding folding_ = CrFolding::kAlways;
  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool changesCounted_ = false;            // some option's answered count is above 0
  std::array<OptionState, 256> local_{};   // options this side performs (WILL/WONT)
  std::array<OptionState, 256> remote_{};  // options the caller performs (DO/DONT)
};

}  // namespace platform::telnet
