// The telnet coding as tables: what the door reads and what goes back to the caller
// for each stream of caller bytes, fed whole and split at every position.
#include <gtest/gtest.h>

#include <string>

#include "platform/line/telnet_codec.h"

namespace {

using platform::telnet::Codec;

std::string Cmd(uint8_t verb, uint8_t option) {
  return {'\xFF', static_cast<char>(verb), static_cast<char>(option)};
}

constexpr uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kNaws = 31, kTtype = 24;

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
    {"other DO refused with WONT, once", true, Cmd(kDo, kTtype) + Cmd(kDo, kTtype), "",
     Cmd(kWont, kTtype)},
    {"other WILL refused with DONT, once", true,
     Cmd(kWill, kNaws) + Cmd(kWill, kNaws) + Cmd(kWill, kSga) + Cmd(kWill, kEcho), "",
     Cmd(kDont, kNaws) + Cmd(kDont, kSga) + Cmd(kDont, kEcho)},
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
     "a\xFF\xF1\xFF\xF9\xFF\xF6"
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
  // Counterparty garbage: every byte value after IAC, in every state.
  Codec codec;
  codec.Offer();
  std::string wire;
  for (int a = 0; a < 256; ++a) {
    wire += '\xFF';
    wire += static_cast<char>(a);
    wire += static_cast<char>(255 - a);
    wire += '\r';
  }
  std::string data, replies;
  codec.Decode(wire, data, replies);
  EXPECT_LE(data.size(), wire.size());
  EXPECT_LE(replies.size(), 3u * 2 * 256);
  const std::size_t before = replies.size();
  codec.Decode(wire, data, replies);  // the same requests again are not answered again
  EXPECT_LE(replies.size() - before, 3u * 8);
}

}  // namespace
