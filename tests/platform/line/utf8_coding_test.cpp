// The door's code page 437 screen for a UTF-8 terminal and the caller's UTF-8 keys back:
// every byte's form, the form feed, split and malformed sequences, characters code page
// 437 has no form for (dropped: a "?" would be the menu's help key); and a ",utf8" line through the
// FOSSIL driver, plain and telnet.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/base/cp437.h"
#include "platform/line/fossil_driver.h"
#include "platform/line/utf8_coding.h"
#include "platform/machine/interrupts.h"

namespace {

using platform::utf8_coding::Decoder;

// Encode fills the buffer and returns the length, without which the string would have no end to go
// by. The call is finished before the string copies from the buffer.
std::string Encoded(uint8_t byte) {
  char out[platform::utf8_coding::kMaxEncoded];
  return std::string(out, platform::utf8_coding::Encode(byte, out));
}

// Each call has its own decoder, so a sequence left unfinished at the end of the input yields
// nothing and cannot spill into the next check.
std::string Decoded(std::string_view in) {
  Decoder decoder;
  std::string out;
  decoder.Decode(in, out);
  return out;
}

TEST(Utf8Coding, EveryHighByteGoesOutAsItsGlyphAndComesBack) {
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
  // end.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    std::string expected;
    platform::cp437::AppendUtf8(expected, platform::cp437::ToUnicode(static_cast<uint8_t>(byte)));
    const std::string out = Encoded(static_cast<uint8_t>(byte));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.find('\xFF'), std::string::npos);  // no IAC for the telnet coding to double
    EXPECT_EQ(Decoded(out), std::string(1, static_cast<char>(byte)));
  }
  // The loop takes its expected text from the cp437 table; these written-out characters would also
  // catch a mistake in that table.
  EXPECT_EQ(Encoded(0xC9) + Encoded(0xCD) + Encoded(0xBB), "\u2554\u2550\u2557");
  EXPECT_EQ(Encoded(0xFE), "\u25A0");
}

// The form feed differs by direction: going out, 0x0C becomes cursor home and clear screen; coming
// in, it stays the byte 0x0C.
TEST(Utf8Coding, LowBytesStayButTheFormFeedClears) {
  for (int byte = 0; byte < 0x80; ++byte) {
    SCOPED_TRACE(byte);
    const std::string expected =
        byte == 0x0C ? std::string("\x1b[H\x1b[2J") : std::string(1, static_cast<char>(byte));
    EXPECT_EQ(Encoded(static_cast<uint8_t>(byte)), expected);
    EXPECT_EQ(Decoded(std::string(1, static_cast<char>(byte))),
              std::string(1, static_cast<char>(byte)));
  }
}

TEST(Utf8Coding, CallerTextComesInAsCodePage437) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  // Whatever breaks a sequence off is looked at afresh: after a lone \xC3 the 'a' is kept and only
  // the lead is lost. C0 AF and E0 80 AF spell '/' in too many bytes and must not arrive as one.
  // ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000. U+263A must not turn into a
  // control byte the caller never typed.
  const Row rows[] = {
      {"accented letters", "caf\u00e9 \u00fcber",
       "caf\x82 \x81"
       "ber"},
      {"box and block", "\u2500\u2588", "\xC4\xDB"},
      {"no form in code page 437", "\u20ac\U0001F600x", "x"},
      {"a glyph of the control range is no control", "\u263a", ""},
      {"stray continuation byte",
       "a\x80"
       "b",
       "ab"},
      {"sequence cut short",
       "\xC3"
       "a\xE2\x94"
       "b",
       "ab"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", ""},
      {"surrogate", "\xED\xA0\x80", ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", ""},
      {"no lead at all", "\xF8\xFF", ""},
      {"a typed question mark is still one", "?\u20ac?", "??"},
      {"escape sequence of a cursor key", "\x1b[A", "\x1b[A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Decoded(row.in), row.out);
    // Split anywhere, the same.
    for (std::size_t cut = 0; cut <= row.in.size(); ++cut) {
      // The cut runs from 0 to the full length, so an empty read before or after the text is
      // covered too. A cut inside a character, as between the two bytes of é, works only if the
      // decoder keeps the first part until the next call.
      Decoder decoder;
      std::string out;
      decoder.Decode(std::string_view(row.in).substr(0, cut), out);
      decoder.Decode(std::string_view(row.in).substr(cut), out);
      EXPECT_EQ(out, row.out) << "cut at " << cut;
    }
  }
}

// Callers may rely on this bound when they size a buffer by what they read. Running totals are
// compared, not single rounds, since bytes held from one round may come out in the next.
TEST(Utf8Coding, NeverMoreOutThanIn) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(1);
  Decoder decoder;
  std::size_t in = 0;
  std::string out;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 16, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    in += bytes.size();
    decoder.Decode(bytes, out);
    ASSERT_LE(out.size(), in);
  }
}

// A ",utf8" line through the driver.
class Utf8Line : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::fossil::Reset();
    platform::fossil::RemoveDriver();
    for (int fd : {door_, peer_})
      if (fd >= 0) close(fd);
    unsetenv("VDOS_COM1");
  }
  // The driver gets one end of a socket pair through VDOS_COM1, for example "fd:5,utf8", and the
  // test plays the caller on the other. The variable is set before the driver is reset and
  // installed.
  void Start(const std::string& options) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_ = fds[0];
    peer_ = fds[1];
    setenv("VDOS_COM1", ("fd:" + std::to_string(door_) + options).c_str(), 1);
    platform::fossil::Reset();
    platform::fossil::InstallDriver();
    platform::Registers regs;
    regs.ax = 0x1C00;
    regs.dx = 0;
    platform::Intr(0x14, regs);
    // 1954h is the answer of a FOSSIL driver that has taken the port; without it the calls that
    // follow would prove nothing.
    ASSERT_EQ(regs.ax, 0x1954);
  }
  // Runs one FOSSIL function on port 0, with the function in AH and a character in AL, and returns
  // the registers as the driver left them.
  static platform::Registers Call(uint8_t function, uint8_t al = 0) {
    platform::Registers regs;
    regs.set_ah(function);
    regs.set_al(al);
    regs.dx = 0;
    platform::Intr(0x14, regs);
    return regs;
  }
  // A stream may hand over the bytes in any portions, so it reads until enough have come. On 5 s
  // of silence, an error or a closed line it returns what it has, and the comparison fails instead
  // of the test hanging.
  std::string ReadPeer(std::size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char buffer[256];
      const ssize_t n = read(peer_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  int door_ = -1;
  int peer_ = -1;
};

TEST_F(Utf8Line, ScreenOutAndKeysInPlainAndTelnet) {
  struct Row {
    const char* options;
    std::string offer;  // what the driver sends first
  };
  // The offer is given its length of 12 because it contains zero bytes; as a plain literal it
  // would end after eight.
  const Row rows[] = {
      {",utf8", ""},
      {",telnet,utf8", std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    // Clears away the driver, sockets and variable of the row before, which Start would otherwise
    // overwrite. In the first row both descriptors are still -1 and are skipped.
    TearDown();
    Start(row.options);
    for (int byte : {0xC9, 0xCD, 0xBB, 0x0C, 0x41, 0xFF})
      EXPECT_EQ(Call(0x0B, static_cast<uint8_t>(byte)).ax, 1);
    Call(0x03);
    Call(0x03);  // the door polls: what it wrote goes out
    // The same text is expected in both rows: 0xFF leaves as U+00A0, bytes C2 A0, so the telnet
    // coding finds no FF to double.
    const std::string screen = "\u2554\u2550\u2557\x1b[H\x1b[2JA\u00a0";
    EXPECT_EQ(ReadPeer(row.offer.size() + screen.size()), row.offer + screen);
    // Four characters' worth of input but two keys: é becomes 82 and CR stays, while the euro sign
    // and the stray 80 must vanish. A leftover from either would be read in place of the CR or
    // show up in the status after it.
    const std::string keys = "\u00e9\u20ac\x80\r";
    ASSERT_EQ(write(peer_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string read;
    for (int i = 0; i < 2; ++i) read.push_back(static_cast<char>(Call(0x02).al()));
    EXPECT_EQ(read, "\x82\r");
    EXPECT_EQ(Call(0x03).ah() & 0x01, 0) << "a key the caller never pressed is waiting";
  }
}

}  // namespace
