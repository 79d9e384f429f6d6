// The telnet coding as tables: what the door reads and what goes back to the caller
// for each stream of caller bytes, fed whole and split at every position.
#include <gtest/gtest.h>

#include <string>

#include "platform/line/telnet_codec.h"
#include "support/telnet_peer.h"

namespace {

using platform::telnet::Codec;

std::string Cmd(uint8_t verb, uint8_t option) {
  return {'\xFF', static_cast<char>(verb), static_cast<char>(option)};
}

constexpr uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kNaws = 31, kTtype = 24;

// The commands a client must have received to have sent these (WILL X after DO X...),
// so that a mirroring client starts in the state its own opening announced.
std::string Acknowledged(std::string_view sent) {
  std::string out;
  for (std::size_t i = 0; i + 2 < sent.size(); i += 3) {
    const auto verb = static_cast<uint8_t>(sent[i + 1]);
    const uint8_t asked = verb == kWill ? kDo : verb == kWont ? kDont : verb == kDo ? kWill : kWont;
    out += Cmd(asked, static_cast<uint8_t>(sent[i + 2]));
  }
  return out;
}

struct DecodeRow {
  const char* name;
  bool offered;  // the driver's offer went out first
  std::string wire;
  std::string data;     // what the door reads
  std::string replies;  // what the driver answers
};

const DecodeRow kRows[] = {
    {"plain text", true, "hello", "hello", ""},
    {"IAC IAC is one 0xFF", true,
     "a\xFF\xFF"
     "b",
     "a\xFF"
     "b",
     ""},
    {"CR NUL reads as CR", true,
     std::string("1\r\0"
                 "2",
                 4),
     "1\r2", ""},
    {"CR LF reads as CR", true, "1\r\n2", "1\r2", ""},
    {"CR then a byte keeps both", true, "1\rx", "1\rx", ""},
    {"CR CR LF", true, "\r\r\n", "\r\r", ""},
    {"LF alone stays", true, "\n", "\n", ""},
    {"CR then IAC IAC", true, "\r\xFF\xFF", "\r\xFF", ""},
    {"answers to our offer are not answered", true,
     Cmd(kDo, kEcho) + Cmd(kDo, kSga) + Cmd(kDo, kBinary) + Cmd(kWill, kBinary) + "x", "x", ""},
    {"a mode already in is not acknowledged again", true,
     Cmd(kDo, kEcho) + Cmd(kDo, kEcho) + Cmd(kWill, kBinary) + Cmd(kWill, kBinary), "", ""},
    {"unasked supported request is accepted", false, Cmd(kDo, kEcho), "", Cmd(kWill, kEcho)},
    {"unasked binary from the caller is accepted", false, Cmd(kWill, kBinary), "",
     Cmd(kDo, kBinary)},
    {"other DO refused with WONT, every time", true, Cmd(kDo, kTtype) + Cmd(kDo, kTtype), "",
     Cmd(kWont, kTtype) + Cmd(kWont, kTtype)},
    {"other WILL refused with DONT, every time; the caller's SGA accepted", true,
     Cmd(kWill, kNaws) + Cmd(kWill, kNaws) + Cmd(kWill, kSga) + Cmd(kWill, kEcho), "",
     Cmd(kDont, kNaws) + Cmd(kDont, kNaws) + Cmd(kDo, kSga) + Cmd(kDont, kEcho)},
    {"the caller turning binary off is acknowledged, turning it on again too", true,
     Cmd(kWill, kBinary) + Cmd(kWont, kBinary) + Cmd(kWont, kBinary) + Cmd(kWill, kBinary), "",
     Cmd(kDont, kBinary) + Cmd(kDo, kBinary)},
    {"refusing our offer and then asking for it", true, Cmd(kDont, kEcho) + Cmd(kDo, kEcho), "",
     Cmd(kWill, kEcho)},
    {"AYT is answered", true,
     "a\xFF\xF6"
     "b",
     "ab", "\r\n[Yes]\r\n"},
    {"AYT split from its IAC and twice", true, "\xFF\xF6\xFF\xF6", "",
     "\r\n[Yes]\r\n\r\n[Yes]\r\n"},
    {"DONT of a mode in force is acknowledged once", true,
     Cmd(kDo, kEcho) + Cmd(kDont, kEcho) + Cmd(kDont, kEcho), "", Cmd(kWont, kEcho)},
    {"WONT refusing our offer is not answered", true, Cmd(kWont, kBinary), "", ""},
    {"DONT refusing our offer is not answered", true, Cmd(kDont, kSga), "", ""},
    {"subnegotiation removed", true,
     "a\xFF\xFA\x18\x01VT100\xFF\xF0"
     "b",
     "ab", ""},
    {"IAC IAC inside a subnegotiation stays inside", true,
     "a\xFF\xFA\x1F\xFF\xFF\xF0"
     "x\xFF\xF0"
     "b",
     "ab", ""},
    {"a subnegotiation that never ends swallows the rest", true, "a\xFF\xFA\x18zzzzzzzz", "a", ""},
    {"other commands removed", true,
     "a\xFF\xF1\xFF\xF9\xFF\xF4"
     "b",
     "ab", ""},
    {"NUL alone is data", true, std::string("\0", 1), std::string("\0", 1), ""},
};

TEST(TelnetCodec, DecodesEachStreamWholeAndSplitEverywhere) {
  for (const DecodeRow& row : kRows) {
    for (std::size_t split = 0; split <= row.wire.size(); ++split) {
      SCOPED_TRACE(std::string(row.name) + ", split at " + std::to_string(split));
      Codec codec;
      if (row.offered) codec.Offer();
      std::string data;
      std::string replies;
      codec.Decode(std::string_view(row.wire).substr(0, split), data, replies);
      codec.Decode(std::string_view(row.wire).substr(split), data, replies);
      EXPECT_EQ(data, row.data);
      EXPECT_EQ(replies, row.replies);
    }
  }
}

TEST(TelnetCodec, OffersEchoSgaAndBinaryBothWaysOnce) {
  Codec codec;
  EXPECT_EQ(codec.Offer(),
            Cmd(kWill, kEcho) + Cmd(kWill, kSga) + Cmd(kWill, kBinary) + Cmd(kDo, kBinary));
  EXPECT_EQ(codec.Offer(), "");
  std::string data, replies;
  codec.Decode(Cmd(kDo, kEcho) + Cmd(kWill, kBinary), data, replies);
  EXPECT_TRUE(codec.LocalOn(kEcho));
  EXPECT_TRUE(codec.RemoteOn(kBinary));
  EXPECT_FALSE(codec.LocalOn(kBinary));  // not answered yet
}

TEST(TelnetCodec, EncodesEveryFFAsIacIacAlsoInBinary) {
  Codec codec;
  codec.Offer();
  std::string data, replies;
  codec.Decode(Cmd(kDo, kBinary) + Cmd(kWill, kBinary), data, replies);
  ASSERT_TRUE(codec.LocalOn(kBinary));
  std::string wire;
  Codec::Encode(std::string("\xFF"
                            "a\xFF\xFF\r\n",
                            6),
                wire);
  EXPECT_EQ(wire, std::string("\xFF\xFF"
                              "a\xFF\xFF\xFF\xFF\r\n",
                              9));
  EXPECT_EQ(Codec::EncodedSize(0xFF), 2u);
  EXPECT_EQ(Codec::EncodedSize('a'), 1u);
}

TEST(TelnetCodec, RelayFoldingKeepsBinaryBytesExact) {
  Codec codec(platform::telnet::CrFolding::kUnlessBinary);
  std::string data, replies;
  codec.Decode(std::string("\r\0", 2), data, replies);
  EXPECT_EQ(data, "\r");  // not binary yet: CR NUL is CR
  codec.Decode(Cmd(kWill, kBinary) + std::string("\r\0\r\n", 4), data, replies);
  EXPECT_EQ(data, std::string("\r\r\0\r\n", 5));
}

TEST(TelnetCodec, LineNegotiatedElsewhereKeepsEveryCr) {
  Codec codec(platform::telnet::CrFolding::kNever);
  std::string data, replies;
  codec.Decode(std::string("\r\0\r\n\xFF\xFF", 6), data, replies);
  EXPECT_EQ(data, std::string("\r\0\r\n\xFF", 5));
  EXPECT_FALSE(codec.FoldsCr());
  EXPECT_TRUE(replies.empty());
}

TEST(TelnetCodec, AnyByteSequenceGivesBoundedOutput) {
  // Counterparty garbage: every byte value after IAC, in every state. Each command is
  // answered by at most one command, AYT by its one line.
  Codec codec;
  codec.Offer();
  std::string wire;
  for (int a = 0; a < 256; ++a) {
    wire += '\xFF';
    wire += static_cast<char>(a);
    wire += static_cast<char>(255 - a);
    wire += '\r';
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::string data, replies;
    codec.Decode(wire, data, replies);
    EXPECT_LE(data.size(), wire.size());
    EXPECT_LE(replies.size(), 3u * 256 + platform::telnet::kAytAnswer.size());
  }
}

// The door against a client that answers every change of its own state, and against
// its own codec, after an opening from the client that the door must first sort out.
TEST(TelnetCodec, NegotiationWithAMirroringPeerEnds) {
  const std::string opening[] = {
      "",
      Cmd(kWill, kBinary) + Cmd(kDo, kBinary) + Cmd(kWill, kSga),
      Cmd(kWont, kBinary) + Cmd(kDont, kBinary),
      Cmd(kWill, kNaws) + Cmd(kDo, kTtype) + Cmd(kDont, kEcho) + Cmd(kDont, kSga),
  };
  for (const std::string& first : opening) {
    SCOPED_TRACE(testing::PrintToString(first));
    for (const bool codecPeer : {false, true}) {
      Codec door;
      Codec codec;
      testsupport::MirroringTelnetPeer mirror;
      std::string toPeer = door.Offer();
      std::string toDoor = codecPeer ? codec.Offer() : first;
      if (!codecPeer) mirror.Answer(Acknowledged(first));
      int rounds = 0;
      for (; rounds < 8 && !(toPeer.empty() && toDoor.empty()); ++rounds) {
        std::string data, fromDoor, fromPeer;
        door.Decode(toDoor, data, fromDoor);
        if (codecPeer) {
          codec.Decode(toPeer, data, fromPeer);
        } else {
          fromPeer = mirror.Answer(toPeer);
        }
        toPeer = fromDoor;
        toDoor = fromPeer;
      }
      EXPECT_LT(rounds, 8) << "codec peer " << codecPeer;
      if (codecPeer) {
        EXPECT_TRUE(door.LocalOn(kBinary) && door.RemoteOn(kBinary));
        EXPECT_TRUE(door.LocalOn(kSga) && door.RemoteOn(kSga));
        EXPECT_FALSE(door.LocalOn(kEcho));  // a peer that echoes refuses our echo
      }
    }
  }
}

// A client without the Q method that changes its mind in a pipeline (WILL, WONT, WILL
// ...) and answers each of the door's acknowledgements as a new request: the door's
// answers for that option stop, so the exchange ends.
TEST(TelnetCodec, APeerFlippingAnOptionForEverIsAnsweredOnlySoOften) {
  Codec door;
  testsupport::MirroringTelnetPeer mirror;
  std::string toPeer = door.Offer();
  std::string toDoor = Cmd(kWill, kBinary) + Cmd(kWont, kBinary);
  mirror.Answer(Cmd(kDo, kBinary) + Cmd(kDont, kBinary));  // what made it send those
  int rounds = 0;
  std::size_t answers = 0;
  for (; rounds < 200 && !(toPeer.empty() && toDoor.empty()); ++rounds) {
    std::string data, fromDoor;
    door.Decode(toDoor, data, fromDoor);
    answers += fromDoor.size() / 3;
    toDoor = mirror.Answer(toPeer);
    toPeer = fromDoor;
  }
  EXPECT_LT(rounds, 200);
  EXPECT_LE(answers, 2u * platform::telnet::kMaxAnsweredChanges);
  EXPECT_GT(answers, 2u);  // it was answered, as the protocol says, until it looped
  // Once the caller types, its changes are answered again.
  std::string data, replies;
  door.Decode("x" + Cmd(kWill, kBinary) + Cmd(kWont, kBinary), data, replies);
  EXPECT_TRUE(replies.ends_with(Cmd(kDont, kBinary))) << testing::PrintToString(replies);
}

TEST(TelnetCodec, RepeatedRequestsGetTheSameAnswerEveryTime) {
  Codec door;
  door.Offer();
  std::string data, first, again;
  door.Decode(Cmd(kDo, kTtype) + Cmd(kWill, kNaws), data, first);
  door.Decode(Cmd(kDo, kTtype) + Cmd(kWill, kNaws), data, again);
  EXPECT_EQ(first, Cmd(kWont, kTtype) + Cmd(kDont, kNaws));
  EXPECT_EQ(again, first);
}

}  // namespace
