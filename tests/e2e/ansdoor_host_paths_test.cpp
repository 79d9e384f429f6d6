// The programs where a sysop puts them: a door directory and a drop directory with long
// names, spaces and trailing slashes, under a temporary directory whose own name is no
// 8.3 name; the door copied alone into its door directory (its own COMMAND.COM), sending
// through the shipped helper anssend with lrzsz's sz to a caller's real rz; a receiver
// that skips a packet it already has; Xmodem asked to carry two packets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLineFd = 3;
constexpr int kDeadlineMs = 60000;
constexpr const char* kMenuPrompt = "Enter your Choice - ";
constexpr const char* kChoicePrompt = "uit : ";
constexpr const char* kLogOffPrompt = "Log off when done? ";
constexpr const char* kSuccess = "Transfer successful!  Please wait a moment...";
constexpr const char* kFailed = "Transfer Failed!";
constexpr const char* kKeyPrompt = " - Please Press a Key - ";
constexpr const char* kReceiver = "/usr/bin/rz";

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string ReadHostFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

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
    program_ = doorDir_ + "/ansdoor";
    fs::copy_file(fixture::BinPath("ansdoor"), program_);
    fs::permissions(program_, fs::perms::owner_all);
    // The transfer helper where answer.cfg names it by a C: path with a long name.
    char tools[] = "/tmp/ans-transfer-programs-XXXXXX";
    ASSERT_NE(mkdtemp(tools), nullptr);
    toolsDir_ = tools;
    fs::copy_file(fixture::BinPath("anssend"), toolsDir_ + "/anssend");
    fs::permissions(toolsDir_ + "/anssend", fs::perms::owner_all);

    fixture::DoorDir door(doorDir_);
    fixture::DoorDir drop(dropDir_);
    fixture::Dorinfo info;
    info.port = "COM1";
    drop.WriteDorinfo(info, "\n");  // a Linux BBS writes LF line ends
    drop.WriteExitInfo(fixture::ExitInfo{});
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
    if (caller_ >= 0) close(caller_);
    for (pid_t* pid : {&receiver_, &pid_}) {
      if (*pid > 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
      }
    }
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
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    // The drop directory as the BBS writes it: host form, long names, a trailing slash.
    const std::vector<std::string> args = {program_, dropDir_ + "/", "/N1"};
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      const int errors = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(errors, 2);
      dup2(fds[1], kLineFd);
      if (chdir(doorDir_.c_str()) != 0) _exit(126);
      setenv("VDOS_COM1", "fd:3", 1);
      setenv("VDOS_CONSOLE", "none", 1);
      setenv("VDOS_CLOCK", "skip", 1);
      setenv("BV_DEBUG", "ON", 1);
      setenv("RASEM", (semDir_ + "/").c_str(), 1);
      unsetenv("COMSPEC");
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program_.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    deadline_ = NowMs() + kDeadlineMs;
  }

  void Receive() {
    receiver_ = fork();
    if (receiver_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(caller_, 0);
      dup2(caller_, 1);
      dup2(devNull, 2);
      if (chdir(received_.c_str()) != 0) _exit(126);
      // No overwrite: a packet the caller already has is skipped (ZSKIP).
      execl(kReceiver, "rz", "-b", "-q", static_cast<char*>(nullptr));
      _exit(127);
    }
    receiverStatus_ = WaitFor(receiver_);
  }

  bool ReadUntil(const std::string& text) {
    while (screen_.find(text, mark_) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    mark_ = screen_.find(text, mark_) + text.size();
    return true;
  }
  bool ReadSome() {
    const int64_t left = deadline_ - NowMs();
    if (left <= 0) return false;
    pollfd p{caller_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(caller_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int WaitFor(pid_t& pid) {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (NowMs() > deadline_) return -2;
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void ToTheLogOffQuestion() {
    Start();
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_ << ReadHostFile(errors_);
    Send("3");
    ASSERT_TRUE(ReadUntil(kChoicePrompt)) << screen_;
    Send("D");
    ASSERT_TRUE(ReadUntil(kLogOffPrompt)) << ReadHostFile(errors_);
    Send("N");
  }

  void QuitFromTheMenu() {
    ASSERT_TRUE(ReadUntil(kKeyPrompt)) << screen_.substr(mark_);
    Send(" ");
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << screen_.substr(mark_);
    Send("4");
    while (ReadSome()) {
    }
    EXPECT_EQ(WaitFor(pid_), 0) << ReadHostFile(errors_);
  }

  bool InMailbox(const std::string& name) const {
    return fs::exists(doorDir_ + "/answ0001/" + name);
  }

  LongNamedTemp root_;
  std::string doorDir_, dropDir_, semDir_, received_, toolsDir_, program_, errors_;
  std::vector<std::pair<std::string, std::string>> packets_;
  int caller_ = -1;
  pid_t pid_ = -1;
  pid_t receiver_ = -1;
  int receiverStatus_ = -1;
  int64_t deadline_ = 0;
  std::string screen_;
  std::size_t mark_ = 0;
};

TEST_F(AnsdoorHostPaths, DoorCopiedAloneSendsByZmodemThroughTheHelper) {
  WriteUser('z');
  ToTheLogOffQuestion();
  if (HasFatalFailure()) return;
  Receive();
  ASSERT_EQ(receiverStatus_, 0) << ReadHostFile(errors_);
  ASSERT_TRUE(ReadUntil(kSuccess)) << screen_.substr(mark_) << ReadHostFile(errors_);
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
  ASSERT_TRUE(ReadUntil(kFailed)) << screen_.substr(mark_) << ReadHostFile(errors_);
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
  ASSERT_TRUE(ReadUntil(kFailed)) << screen_.substr(mark_) << ReadHostFile(errors_);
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
  ASSERT_TRUE(ReadUntil(kFailed)) << screen_.substr(mark_) << ReadHostFile(errors_);
  QuitFromTheMenu();
  EXPECT_TRUE(InMailbox("pkt.su1"));
  const std::string errors = ReadHostFile(errors_);
  EXPECT_NE(errors.find("no-such-sender is no internal command and no program"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("ended with exit code 1"), std::string::npos) << errors;
}

}  // namespace
