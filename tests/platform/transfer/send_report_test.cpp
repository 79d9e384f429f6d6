// The transfer helper's readings: answer.bew lines it may send, and sz's report of what
// the receiver took (the texts are lrzsz 0.12.21's own, LC_ALL=C).
#include "platform/transfer/send_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The accepted rows fix the shape of a line: "answ" in either case, four hexadecimal digits, one
// backslash and a short file name whose extension may be missing. Each refused row breaks one part
// of it, for instance three digits, the digit G, a forward slash, a wildcard, a drive in front or
// a further path component.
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
    // A failed check names the line it was testing, and EXPECT_EQ lets the remaining rows run.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(transfer::IsPacketLine(c.line), c.packet);
  }
}

// The result holds one flag for each file asked for, in sending order. In these reports a file
// counts as delivered once a "Bytes Sent:" figure follows its "Sending" line.
TEST(SendReport, DeliveredFilesFromSzsReport) {
  struct Case {
    const char* name;
    std::string report;
    std::size_t files;
    std::vector<bool> delivered;
  };
  // "Transfer complete" proves nothing for a single file: the skipped case ends with it and still
  // expects {true, false}. A sector count is no proof either, as the cancelled second file shows.
  // The last row reports two files for one asked, and the result stays at one entry.
  const std::vector<Case> cases = {
      {"zmodem, both taken",
       "Sending: one\n\rBytes Sent:      6   BPS:8994                            \n"
       "Sending: two\n\rBytes Sent:      6   BPS:7012                            \n\r\n"
       "Transfer complete\n",
       2,
       {true, true}},
      {"zmodem, the second skipped by the receiver",
       "Sending: one\n\rBytes Sent:      6   BPS:8994                            \n"
       "Sending: two\nsz: skipped: a/two\n\r\nTransfer complete\n",
       2,
       {true, false}},
      {"ymodem, the receiver cancelled in the second",
       "Sending: one\n\rYmodem sectors/kbytes sent:   0/ 0k\rYmodem sectors/kbytes sent:   1/ 0k"
       "\rBytes Sent:    128   BPS:63                              \nSending: two\n"
       "\rYmodem sectors/kbytes sent:   0/ 0kRetry 0: Receiver Cancelled\n"
       "sz: caught signal 13; exiting\n",
       2,
       {true, false}},
      {"xmodem, one file",
       "Sending a/one, 0 blocks: Give your local XMODEM receive command now.\r\n"
       "\rXmodem sectors/kbytes sent:   0/ 0k\rBytes Sent:    128   BPS:127             \n"
       "\r\nTransfer complete\n",
       1,
       {true}},
      {"nothing reported", "", 2, {false, false}},
      {"a report of more files than asked for",
       "Sending: one\n\rBytes Sent: 6\nSending: two\n\rBytes Sent: 6\n",
       1,
       {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer::DeliveredFiles(c.report, c.files), c.delivered);
  }
}

// The program name comes first because the vector serves as a whole argument list. Zmodem gets no
// protocol switch, being what sz uses by default, and the path follows the switches unchanged.
TEST(SendReport, SzArgumentsPerProtocol) {
  const std::vector<std::string> paths = {"/door/answ0001/pkt.su1"};
  EXPECT_EQ(transfer::SzArguments(transfer::Protocol::kZmodem, paths),
            (std::vector<std::string>{"sz", "-b", "/door/answ0001/pkt.su1"}));
  EXPECT_EQ(transfer::SzArguments(transfer::Protocol::kYmodem, paths),
            (std::vector<std::string>{"sz", "-b", "--ymodem", "/door/answ0001/pkt.su1"}));
  EXPECT_EQ(transfer::SzArguments(transfer::Protocol::kXmodem, paths),
            (std::vector<std::string>{"sz", "-b", "--xmodem", "/door/answ0001/pkt.su1"}));
}

}  // namespace
