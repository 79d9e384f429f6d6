// The real ansdoor sending packets to a remote caller, on a plain line and on a raw
// telnet line: the scripted caller on one end of a socket pair, the door's line on the other; the
// door runs its Zmodem template through COMMAND.COM, which starts the sysop's send script
// with the line as <COM1 >COM1 (on telnet, a pair the driver relays with the telnet
// coding), and the caller receives with lrzsz's rz (on telnet behind a telnet client in
// the test: negotiations answered, IAC IAC undone, 0xFF doubled). Packets full of every
// byte value, 0xFF and CR NUL among them, must arrive byte for byte and leave the mailbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

constexpr testsupport::ScriptedCaller::Ms kCallDeadline{
    60000};  // for a door or transfer that stops
using testsupport::kChoicePrompt;
using testsupport::kKeyPrompt;
using testsupport::kLogOffPrompt;
using testsupport::kMenuPrompt;
constexpr const char* kSuccess = "Transfer successful!  Please wait a moment...";
constexpr const char* kReceiver = "/usr/bin/rz";
constexpr const char* kSender = "/usr/bin/sz";

// What a Linux sysop names in answer.cfg: the send program gets answer.bew's DOS paths in
// host form (lrzsz reads no list file), and the caller's line from the door.
constexpr const char* kSendScript =
    "#!/bin/sh\n"
    "exec sz -b -q $(tr -d '\\r' < answer.bew | tr '\\\\' '/')\n";

// Runs of what a telnet line changes: IAC, IAC IAC, CR NUL, CR LF.
std::string TelnetBytes(std::size_t size) {
  static constexpr char kPattern[] = {'\xFF', '\xFF', '\r', '\0', '\xFF', '\r', '\n', '\xFF', 'x'};
  std::string bytes = testsupport::EveryByteValue(256, 3);
  while (bytes.size() < size) bytes += kPattern[bytes.size() % sizeof kPattern];
  return bytes;
}

using fixture::ReadHostFile;

// The parameter: the line is a raw telnet connection.
class AnsdoorDownload : public ::testing::TestWithParam<bool> {
 protected:
  bool Telnet() const { return GetParam(); }

  void SetUp() override {
    for (const char* tool : {kReceiver, kSender}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (lrzsz) is not installed";
    }
    const std::string interpreter = fixture::BinPath("COMMAND.COM");
    if (access(interpreter.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "COMMAND.COM is missing from ANS_BIN_DIR (" << interpreter << ")";
    }
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    // Drive Z:'s interpreter is found beside the running program.
    fixture::CopyProgram("COMMAND.COM", bin_.host());

    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 1, 1, 'z'}});
    dir.WriteCall();
    dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "sz -X *P", "sz --ymodem *P",
                        "zsend <COM*P >COM*P", "C:\\TMP\\"});
    dir.WriteFile("zsend", kSendScript);
    fs::permissions(door_.Host("zsend"), fs::perms::owner_all);
    packets_ = {{"PKT.SU1", testsupport::EveryByteValue(40000, 1)},
                {"PKT.MO2", Telnet() ? TelnetBytes(3000) : testsupport::EveryByteValue(3000, 2)}};
    dir.MakeMailbox(1);
    for (const auto& [name, bytes] : packets_) dir.WriteFile("answ0001/" + name, bytes);
    received_ = door_.Host("caller");
    errors_ = bin_.Host("stderr.txt");
    fs::create_directory(received_);
  }

  void Start() {
    testsupport::DialOptions options;
    options.program = program_;
    options.args = {door_.dos(), "/N7"};
    options.cwd = door_.host();
    options.unset.push_back("COMSPEC");  // the platform's own Z:\COMMAND.COM
    options.stderrPath = errors_;
    caller_.Dial(options);
  }

  // The caller's side of the transfer: rz on the line, in its own directory (on telnet
  // behind the caller's telnet client, whose screen also gets what it takes in).
  void Receive() { receiverStatus_ = caller_.ReceiveByZmodem({kReceiver, "-b", "-q"}, received_); }

  bool ReadUntil(const std::string& text) { return caller_.ReadUntil(text); }
  void Send(std::string_view bytes) { caller_.Send(bytes); }
  std::string Unread() const { return caller_.SinceMark(); }

  // Menu -> download -> D -> the log-off question answered -> the caller receives.
  void DownloadAnswering(const char* logOff) {
    Start();
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << caller_.Received();
    Send("3");
    ASSERT_TRUE(ReadUntil(kChoicePrompt)) << caller_.Received();
    Send("D");
    ASSERT_TRUE(ReadUntil(kLogOffPrompt)) << ReadHostFile(errors_);
    Send(logOff);
    if (Telnet()) {
      ASSERT_TRUE(caller_.TelnetBinary()) << "the door did not offer binary both ways";
    }
    Receive();
    ASSERT_EQ(receiverStatus_, 0) << "rz did not finish the transfer";
  }

  void ExpectPacketsMovedToTheCaller() {
    for (const auto& [name, bytes] : packets_) {
      SCOPED_TRACE(name);
      const std::string got = ReadHostFile(received_ + "/" + name);
      EXPECT_EQ(got.size(), bytes.size());
      EXPECT_TRUE(got == bytes);
      EXPECT_FALSE(fs::exists(door_.Host("answ0001/" + name)));
    }
    EXPECT_TRUE(fs::is_directory(door_.Host("answ0001")));
    EXPECT_EQ(door_.Read("answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
  std::string received_;
  std::string errors_;  // the door's standard error, for a failure's message
  std::vector<std::pair<std::string, std::string>> packets_;
  testsupport::ScriptedCaller caller_{
      testsupport::Link::kSocketPair,
      GetParam() ? testsupport::Coding::kTelnet : testsupport::Coding::kPlain, kCallDeadline};
  int receiverStatus_ = -1;
};

TEST_P(AnsdoorDownload, ZmodemToTheCallerThenBackToTheMenu) {
  DownloadAnswering("N");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ReadUntil(kSuccess)) << Unread();
  ASSERT_TRUE(ReadUntil(kKeyPrompt)) << Unread();
  ExpectPacketsMovedToTheCaller();
  Send(" ");
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Unread();
  Send("4");
  caller_.ReadToEnd();
  EXPECT_NE(Unread().find("Returning you to DEMO BBS"), std::string::npos);
  EXPECT_EQ(caller_.WaitForExit(), 0);
}

TEST_P(AnsdoorDownload, LogOffWhenDoneDropsTheLineAndEndsWithoutALog) {
  DownloadAnswering("Y");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ReadUntil(kSuccess)) << Unread();
  EXPECT_TRUE(caller_.ReadToEnd());  // the door drops the line: end of file
  EXPECT_EQ(Unread().find(kKeyPrompt), std::string::npos);
  EXPECT_EQ(Unread().find("Returning you to"), std::string::npos);
  // A hang-up ends the program with 0 and writes no log.
  EXPECT_EQ(caller_.WaitForExit(), 0);
  ExpectPacketsMovedToTheCaller();
  EXPECT_FALSE(bin_.Exists("ERROR007.ERR"));
  EXPECT_FALSE(bin_.Exists("ERROR007.LOG"));
}

TEST_P(AnsdoorDownload, FailedTransferKeepsThePackets) {
  // The caller's program gives up at once: sz fails, and nothing may be deleted.
  Start();
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << caller_.Received();
  Send("3");
  ASSERT_TRUE(ReadUntil(kChoicePrompt)) << caller_.Received();
  Send("D");
  ASSERT_TRUE(ReadUntil(kLogOffPrompt)) << caller_.Received();
  Send("Y");
  // sz offers the session (ZRQINIT), and the caller cancels it: five Ctrl-X or more.
  ASSERT_TRUE(
      ReadUntil("**\x18"
                "B00"))
      << Unread();
  Send(std::string(10, '\x18'));
  ASSERT_TRUE(ReadUntil("Transfer Failed!")) << Unread();
  ASSERT_TRUE(ReadUntil(kKeyPrompt)) << Unread();
  for (const auto& [name, bytes] : packets_) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadHostFile(door_.Host("answ0001/" + name)), bytes);
  }
  EXPECT_EQ(door_.Read("answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
  EXPECT_EQ(caller_.Received().find(kSuccess), std::string::npos);
  Send(" ");
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Unread();
  Send("4");
  caller_.ReadToEnd();
  EXPECT_EQ(caller_.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, AnsdoorDownload, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Telnet" : "Plain"; });

}  // namespace
