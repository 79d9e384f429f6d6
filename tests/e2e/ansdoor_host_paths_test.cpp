// The programs where a sysop puts them: a door directory and a drop directory with long
// names, spaces and trailing slashes, under a temporary directory whose own name is no
// 8.3 name; the door copied alone into its door directory (its own COMMAND.COM), sending
// through the shipped helper anssend with lrzsz's sz to a caller's real rz; a receiver
// that skips a packet it already has; Xmodem asked to carry two packets. The caller is
// the scripted caller on a socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/door_prompts.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

using testsupport::kChoicePrompt;
using testsupport::kKeyPrompt;
using testsupport::kLogOffPrompt;
using testsupport::kMenuPrompt;
constexpr const char* kSuccess = "Transfer successful!  Please wait a moment...";
constexpr const char* kFailed = "Transfer Failed!";
constexpr const char* kReceiver = "/usr/bin/rz";

using fixture::ReadHostFile;

std::string Bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (std::size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((value >> 16) & 0xFF);
  }
  return bytes;
}

// A directory under "/tmp/bbs doors-long name", itself made by mkdtemp with a name that
// is no 8.3 name either; removed with its contents.
class LongNamedTemp {
 public:
  LongNamedTemp() {
    const std::string parent = "/tmp/bbs doors-long name";
    fs::create_directories(parent);
    std::string templ = parent + "/sysop's node tree XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~LongNamedTemp() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  LongNamedTemp(const LongNamedTemp&) = delete;
  LongNamedTemp& operator=(const LongNamedTemp&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class AnsdoorHostPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kReceiver, X_OK) != 0 || access("/usr/bin/sz", X_OK) != 0) {
      GTEST_SKIP() << "lrzsz is not installed";
    }
    ASSERT_FALSE(root_.path().empty());
    doorDir_ = root_.path() + "/door directory with a long name";
    dropDir_ = root_.path() + "/drop-files for node 1";
    semDir_ = root_.path() + "/semaphores-of-the-bbs";
    received_ = root_.path() + "/caller downloads";
    for (const std::string& dir : {doorDir_, dropDir_, semDir_, received_})
      fs::create_directories(dir);
    // The door alone in its door directory, as sysops copy it: no COMMAND.COM beside it.
    program_ = fixture::CopyProgram("ansdoor", doorDir_);
    // The transfer helper where answer.cfg names it by a C: path with a long name.
    char tools[] = "/tmp/ans-transfer-programs-XXXXXX";
    ASSERT_NE(mkdtemp(tools), nullptr);
    toolsDir_ = tools;
    fixture::CopyProgram("anssend", toolsDir_);

    fixture::DoorDir door(doorDir_);
    fixture::DoorDir drop(dropDir_);
    drop.WriteCall(fixture::RemoteDorinfo(), "\n");  // a Linux BBS writes LF line ends
    const std::string send = "C:" + DosSpelling(toolsDir_) + "\\anssend";
    door.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", send + " /X <COM*P >COM*P",
                         "no-such-sender /Y <COM*P >COM*P", send + " /Z <COM*P >COM*P",
                         "C:\\TMP\\"});
    door.MakeMailbox(1);
    // One packet's host name is lower case: answer.bew lists it as PKT.SU1.
    packets_ = {{"pkt.su1", Bytes(30000, 1)}, {"PKT.MO2", Bytes(5000, 2)}};
    for (const auto& [name, bytes] : packets_) door.WriteFile("answ0001/" + name, bytes);
    errors_ = root_.path() + "/door stderr.txt";
  }

  void TearDown() override {
    std::error_code ignored;
    if (!toolsDir_.empty()) fs::remove_all(toolsDir_, ignored);
  }

  static std::string DosSpelling(const std::string& host) {
    std::string out = host;
    for (char& c : out)
      if (c == '/') c = '\\';
    return out;
  }

  void WriteUser(char protocol) {
    fixture::DoorDir door(doorDir_);
    door.WriteUsers({{"John Smith", 1, 1, static_cast<uint8_t>(protocol)}});
  }

  void Start() {
    testsupport::DialOptions options;
    options.program = program_;
    // The drop directory as the BBS writes it: host form, long names, a trailing slash.
    options.args = {dropDir_ + "/", "/N1"};
    options.cwd = doorDir_;
    options.env = {{"VDOS_CONSOLE", "none"},
                   {"VDOS_CLOCK", "skip"},
                   {"BV_DEBUG", "ON"},
                   {"RASEM", semDir_ + "/"}};
    options.unset = {"COMSPEC", "OUTBUFF"};
    options.stderrPath = errors_;
    caller_.Dial(options);
  }

  // rz on the caller's line; without overwrite a packet the caller already has is
  // skipped (ZSKIP).
  void Receive() { receiverStatus_ = caller_.ReceiveByZmodem({kReceiver, "-b", "-q"}, received_); }

  bool ReadUntil(const std::string& text) { return caller_.ReadUntil(text); }
  void Send(std::string_view bytes) { caller_.Send(bytes); }
  std::string Unread() const { return caller_.SinceMark(); }

  void ToTheLogOffQuestion() {
    Start();
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << caller_.Received() << ReadHostFile(errors_);
    Send("3");
    ASSERT_TRUE(ReadUntil(kChoicePrompt)) << caller_.Received();
    Send("D");
    ASSERT_TRUE(ReadUntil(kLogOffPrompt)) << ReadHostFile(errors_);
    Send("N");
  }

  void QuitFromTheMenu() {
    ASSERT_TRUE(ReadUntil(kKeyPrompt)) << Unread();
    Send(" ");
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Unread();
    Send("4");
    EXPECT_TRUE(caller_.ReadToEnd());
    EXPECT_EQ(caller_.WaitForExit(), 0) << ReadHostFile(errors_);
  }

  bool InMailbox(const std::string& name) const {
    return fs::exists(doorDir_ + "/answ0001/" + name);
  }

  LongNamedTemp root_;
  std::string doorDir_, dropDir_, semDir_, received_, toolsDir_, program_, errors_;
  std::vector<std::pair<std::string, std::string>> packets_;
  testsupport::ScriptedCaller caller_{testsupport::Link::kSocketPair, testsupport::Coding::kPlain,
                                      testsupport::ScriptedCaller::Ms(60000)};
  int receiverStatus_ = -1;
};

TEST_F(AnsdoorHostPaths, DoorCopiedAloneSendsByZmodemThroughTheHelper) {
  WriteUser('z');
  ToTheLogOffQuestion();
  if (HasFatalFailure()) return;
  Receive();
  ASSERT_EQ(receiverStatus_, 0) << ReadHostFile(errors_);
  ASSERT_TRUE(ReadUntil(kSuccess)) << Unread() << ReadHostFile(errors_);
  QuitFromTheMenu();  // the packets are deleted before the key prompt
  for (const auto& [name, bytes] : packets_) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadHostFile(received_ + "/" + name) == bytes);
    EXPECT_FALSE(InMailbox(name));
  }
  EXPECT_EQ(ReadHostFile(doorDir_ + "/answer.bew"), "answ0001\\PKT.MO2\r\nansw0001\\PKT.SU1\r\n");
  // The debug log beside the program in its long-named directory, RASEM taken.
  const std::string debug = ReadHostFile(doorDir_ + "/DEBUG001.BVK");
  EXPECT_NE(debug.find("   Brovek Unit Initialization Complete\r\n"), std::string::npos);
  EXPECT_NE(debug.find("GetDorinfo completed successfully!"), std::string::npos);
  EXPECT_FALSE(fs::exists(doorDir_ + "/ERROR001.ERR"));
  EXPECT_FALSE(fs::exists(doorDir_ + "/ERROR001.LOG"));
}

TEST_F(AnsdoorHostPaths, APacketTheReceiverSkipsIsNotSentAndNothingIsDeleted) {
  WriteUser('z');
  // The caller already has PKT.MO2: rz without overwrite answers ZSKIP.
  std::ofstream(received_ + "/PKT.MO2") << "the caller's own copy";
  ToTheLogOffQuestion();
  if (HasFatalFailure()) return;
  Receive();
  ASSERT_TRUE(ReadUntil(kFailed)) << Unread() << ReadHostFile(errors_);
  EXPECT_TRUE(ReadHostFile(received_ + "/pkt.su1") == packets_[0].second);
  EXPECT_EQ(ReadHostFile(received_ + "/PKT.MO2"), "the caller's own copy");
  QuitFromTheMenu();
  EXPECT_TRUE(InMailbox("pkt.su1"));
  EXPECT_TRUE(InMailbox("PKT.MO2"));
  const std::string errors = ReadHostFile(errors_);
  EXPECT_NE(errors.find("anssend: not received: " + doorDir_ + "/answ0001/PKT.MO2"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("ended with exit code 1"), std::string::npos) << errors;
  // In debug mode the same lines reach the debug log.
  EXPECT_NE(ReadHostFile(doorDir_ + "/DEBUG001.BVK").find("ended with exit code 1"),
            std::string::npos);
}

TEST_F(AnsdoorHostPaths, XmodemWithTwoPacketsSendsNothingAndSaysWhy) {
  WriteUser('x');
  ToTheLogOffQuestion();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ReadUntil(kFailed)) << Unread() << ReadHostFile(errors_);
  EXPECT_TRUE(InMailbox("pkt.su1"));
  EXPECT_TRUE(InMailbox("PKT.MO2"));
  EXPECT_TRUE(fs::is_empty(received_));
  QuitFromTheMenu();
  EXPECT_NE(ReadHostFile(errors_).find("Xmodem carries one file per transfer"), std::string::npos)
      << ReadHostFile(errors_);
}

TEST_F(AnsdoorHostPaths, ATransferProgramThatIsNotThereIsNamed) {
  WriteUser('y');
  ToTheLogOffQuestion();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ReadUntil(kFailed)) << Unread() << ReadHostFile(errors_);
  QuitFromTheMenu();
  EXPECT_TRUE(InMailbox("pkt.su1"));
  const std::string errors = ReadHostFile(errors_);
  EXPECT_NE(errors.find("no-such-sender is no internal command and no program"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("ended with exit code 1"), std::string::npos) << errors;
}

}  // namespace
