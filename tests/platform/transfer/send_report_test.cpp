// The transfer helper's readings: its switches, answer.bew lines it may send, and sz's
// report of what the receiver took (the texts are lrzsz 0.12.21's own, LC_ALL=C).
#include "platform/transfer/send_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only an understood row has its protocol and escape compared with the request. A refused row
// needs its word in the returned reason and escape left off, so its protocol column is not looked
// at.
TEST(SendReport, Switches) {
  struct Case {
    std::vector<std::string> args;
    bool understood;
    transfer::Protocol protocol;
    bool escape;
    const char* why;  // a word of the refusal
  };
  using transfer::Protocol;
  // The rows fix these rules: a switch starts with / or -, in either case and any order; repeating
  // the same protocol is harmless, while two different ones are refused; words that are no switch,
  // such as COM1 and /Q, are passed over. /ZE is not split into /Z and /E, so it leaves the
  // request without a protocol.
  const std::vector<Case> cases = {
      {{"/Z"}, true, Protocol::kZmodem, false, ""},
      {{"/Y"}, true, Protocol::kYmodem, false, ""},
      {{"-x"}, true, Protocol::kXmodem, false, ""},
      {{"/Z", "/E"}, true, Protocol::kZmodem, true, ""},
      {{"/e", "-z"}, true, Protocol::kZmodem, true, ""},
      {{"/Z", "/Z"}, true, Protocol::kZmodem, false, ""},
      {{"/Z", "COM1", "/Q"}, true, Protocol::kZmodem, false, ""},
      {{"/X", "/E"}, false, Protocol::kXmodem, false, "Zmodem"},
      {{"/E", "/Y"}, false, Protocol::kYmodem, false, "Zmodem"},
      {{"/E"}, false, Protocol::kZmodem, false, "no protocol"},
      {{}, false, Protocol::kZmodem, false, "no protocol"},
      {{"/ZE"}, false, Protocol::kZmodem, false, "no protocol"},
      {{"/Z", "/Y"}, false, Protocol::kZmodem, false, "more than one"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    SCOPED_TRACE(words);
    transfer::Request request;
    const std::string why = transfer::ReadRequest(c.args, request);
    // ReadRequest reports through its text: empty means understood, anything else is the reason
    // for the refusal.
    EXPECT_EQ(why.empty(), c.understood) << why;
    if (c.understood) {
      EXPECT_EQ(request.protocol, c.protocol);
      EXPECT_EQ(request.escape, c.escape);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_FALSE(request.escape);
    }
  }
}

// A line passes only as answ in either case, four hex digits, one backslash and a DOS name of the
// 8.3 kind. So answ001 fails with three digits, answ000G on its last digit, and LONGPACKETNAME
// with 14 characters before the dot. The drive, the dot names, the wildcard and the second
// backslash are refused because the result is used as a path to send.
TEST(SendReport, PacketLines) {
  struct Case {
    std::string line;
    bool packet;
  };
  const std::vector<Case> cases = {
      {"answ0001\\PKT.SU1", true},
      {"ANSW00FF\\pkt.su1", true},
      {"answ0001\\PKT", true},
      {"answ001\\PKT.SU1", false},
      {"answ000G\\PKT.SU1", false},
      {"answ0001/PKT.SU1", false},
      {"answ0001\\..\\USERS.DAT", false},
      {"answ0001\\*.*", false},
      {"answ0001\\", false},
      {"C:\\answ0001\\PKT.SU1", false},
      {"answ0001\\LONGPACKETNAME.SU1", false},
      {"answ0001\\.", false},
      {"answ0001\\PKT.SU1\\X", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(transfer::IsPacketLine(c.line), c.packet);
  }
}

// Without quiet a file counts as taken only once its closing total is seen; with quiet every file
// counts as taken unless a skip speaks against it. That is why an empty report gives false for
// both files, while the quiet report of two bare CRs gives true for both.
TEST(SendReport, DeliveredFilesFromSzsReport) {
  struct Case {
    const char* name;
    std::string report;
    std::vector<std::string> paths;
    bool quiet;
    // One entry for each path, in the order of paths; a path listed twice has two entries, and one
    // skip clears both.
    std::vector<bool> delivered;
    std::string receiver = {};  // what the receiver sent sz
  };
  // rz's answer to a file it will not take, hex, and a binary one with its type escaped.
  const std::string zskip =
      "**\x18"
      "B0500000000a2c9\r\x8a\x11";
  // The header comes after other bytes, so the reader has to find it in the middle of the stream.
  // Its type is sent as 0x18 and then 0x45, and 0x45 with bit 0x40 flipped is 5, the type zskip
  // spells as hex 05. The length 8 is given because the second literal starts with four NULs and
  // would otherwise end at the first.
  const std::string zskipBinary = std::string(
                                      "rest*\x18"
                                      "C\x18\x45") +
                                  std::string("\0\0\0\0abcd", 8);
  // The literal is broken after \x18 because a hex escape takes in every hex digit that follows,
  // here B0C and on. The type 0C must count like the 05 of a skip: the receiver did not keep the
  // file.
  const std::string zferr =
      "**\x18"
      "B0C00000000A2C9\r\n";
  // A total and a progress line both begin with Bytes Sent; the slash tells them apart, so
  // 1024/16777216 is no proof of arrival. In the quiet rows a skip line counts only if the
  // receiver sent a skip or file error header as well. A confirmed skip whose path matches none of
  // those asked for leaves every file undelivered, since it cannot be told which one is meant.
  const std::vector<Case> cases = {
      {"zmodem, both taken",
       "Sending: one\n\rBytes Sent:      6   BPS:8994                            \n"
       "Sending: two\n\rBytes Sent:      6   BPS:7012                            \n\r\n"
       "Transfer complete\n",
       {"a/one", "a/two"},
       false,
       {true, true}},
      {"zmodem, the second skipped by the receiver",
       "Sending: one\n\rBytes Sent:      6   BPS:8994                            \n"
       "Sending: two\nsz: skipped: a/two\n\r\nTransfer complete\n",
       {"a/one", "a/two"},
       false,
       {true, false}},
      {"ymodem, the receiver cancelled in the second",
       "Sending: one\n\rYmodem sectors/kbytes sent:   0/ 0k\rYmodem sectors/kbytes sent:   1/ 0k"
       "\rBytes Sent:    128   BPS:63                              \nSending: two\n"
       "\rYmodem sectors/kbytes sent:   0/ 0kRetry 0: Receiver Cancelled\n"
       "sz: caught signal 13; exiting\n",
       {"a/one", "a/two"},
       false,
       {true, false}},
      {"xmodem, one file",
       "Sending a/one, 0 blocks: Give your local XMODEM receive command now.\r\n"
       "\rXmodem sectors/kbytes sent:   0/ 0k\rBytes Sent:    128   BPS:127             \n"
       "\r\nTransfer complete\n",
       {"a/one"},
       false,
       {true}},
      {"zmodem, the receiver gone in the middle of the second: progress only",
       "Sending: one\n\rBytes Sent:1048576   BPS:54389534                        \n"
       "Sending: two\n\rBytes Sent:   1024/16777216   BPS:6632 ETA 00:25  "
       "\rBytes Sent:1315840/16777216   BPS:42307325 ETA 00:00  sz: caught signal 13; exiting\n",
       {"a/one", "a/two"},
       false,
       {true, false}},
      {"the last line without its end",
       "Sending: one\n\rBytes Sent:      6   BPS:8994",
       {"a/one"},
       false,
       {true}},
      {"nothing reported", "", {"a/one", "a/two"}, false, {false, false}},
      {"a report of more files than asked for",
       "Sending: one\n\rBytes Sent: 6\nSending: two\n\rBytes Sent: 6\n",
       {"a/one"},
       false,
       {true}},
      // sz -q: only a skip is named (sz's exit code says the rest).
      {"quiet, both taken", "\r\r", {"/d/a/one", "/d/a/two"}, true, {true, true}},
      {"quiet, the second skipped",
       "\rsz: skipped: /d/a/two\n",
       {"/d/a/one", "/d/a/two"},
       true,
       {true, false},
       "**\x18"
       "B0100000023be50\r\x8a" +
           zskip},
      {"quiet, the first skipped, then the end",
       "sz: skipped: /d/a/one\n\r",
       {"/d/a/one", "/d/a/two"},
       true,
       {false, true},
       zskipBinary},
      {"quiet, one path listed twice and skipped",
       "\rsz: skipped: /d/a/one\n",
       {"/d/a/one", "/d/a/one"},
       true,
       {false, false},
       zskip},
      {"quiet, a skip of a file not asked for",
       "\rsz: skipped: /elsewhere\n",
       {"/d/a/one", "/d/a/two"},
       true,
       {false, false},
       zskip},
      {"quiet, the receiver could not write the first",
       "sz: skipped: /d/a/one\n",
       {"/d/a/one", "/d/a/two"},
       true,
       {false, true},
       zferr},
      // sz read a late repeat of the receiver's ZRPOS or ZRINIT and calls files skipped
      // that the receiver took whole.
      {"quiet, skips the receiver never asked for",
       "\rsz: skipped: /d/a/one\n\rsz: skipped: /d/a/two\n",
       {"/d/a/one", "/d/a/two"},
       true,
       {true, true},
       "**\x18"
       "B0100000023be50\r\x8a**\x18"
       "B0900000000a87c\r\x8a"
       "**\x18"
       "B0400000000a87c\r\x8a*\x18"
       "A\x04*\x18"
       "B50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer::DeliveredFiles(c.report, c.paths, c.quiet, c.receiver), c.delivered);
    // As it comes from the pipe and the line: in pieces, split anywhere.
    for (std::size_t piece : {1u, 2u, 7u, 64u}) {
      // A reader keeps what it has seen between calls, so each piece size needs a new one. With
      // pieces of 1, every line, header and escape pair is split.
      transfer::SendReport reader(c.paths, c.quiet);
      for (std::size_t at = 0; at < c.report.size(); at += piece) {
        reader.Feed(std::string_view(c.report).substr(at, piece));
      }
      // The receiver's bytes come only after the whole report here, so a skip line cannot be
      // settled when it is read; the two streams are weighed together when Delivered is asked.
      for (std::size_t at = 0; at < c.receiver.size(); at += piece) {
        reader.FeedReceiver(std::string_view(c.receiver).substr(at, piece));
      }
      EXPECT_EQ(reader.Delivered(), c.delivered) << "pieces of " << piece;
    }
  }
}

// Only Zmodem runs with -q, and so only its report is of the quiet kind; Xmodem and Ymodem leave
// it out and their totals stay in the output. The whole list is compared, so the order counts too:
// options first, paths last and unchanged.
TEST(SendReport, SzArgumentsPerRequest) {
  using transfer::Protocol;
  const std::vector<std::string> paths = {"/door/answ0001/pkt.su1"};
  EXPECT_EQ(transfer::SzArguments({Protocol::kZmodem, false}, paths),
            (std::vector<std::string>{"sz", "-b", "-q", "/door/answ0001/pkt.su1"}));
  EXPECT_EQ(transfer::SzArguments({Protocol::kZmodem, true}, paths),
            (std::vector<std::string>{"sz", "-b", "-q", "-e", "/door/answ0001/pkt.su1"}));
  EXPECT_EQ(transfer::SzArguments({Protocol::kYmodem, false}, paths),
            (std::vector<std::string>{"sz", "-b", "--ymodem", "/door/answ0001/pkt.su1"}));
  EXPECT_EQ(transfer::SzArguments({Protocol::kXmodem, false}, paths),
            (std::vector<std::string>{"sz", "-b", "--xmodem", "/door/answ0001/pkt.su1"}));
}

}  // namespace
