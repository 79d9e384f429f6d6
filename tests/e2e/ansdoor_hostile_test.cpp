// The real ansdoor against hostile or careless surroundings: a drop file whose speed
// text carries a redirection, two nodes downloading at once from one door directory, a
// record changed by someone else while the caller sits at the menu, and links planted in
// the place of answer.bew and of the error log. Each caller is a scripted peer on a
// socket pair; the transfer program is a shell script in the door directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/host_lock.h"
#include "support/run.h"
#include "userfile/user_record.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DosTempDir;
using testsupport::NowMs;

constexpr int kLineFd = 3;
constexpr int kDeadlineMs = 60000;
using testsupport::kChoicePrompt;
using testsupport::kKeyPrompt;
using testsupport::kLogOffPrompt;
using testsupport::kMenuPrompt;
constexpr const char* kListing = "Packets for you available for download";

// The sysop's transfer program: records the list it was handed before and after its
// transfer, and while a FIFO hold.<node> exists waits on it, as a long transfer would.
constexpr const char* kSendScript =
    "#!/bin/sh\n"
    "tr -d '\\r' < answer.bew > before.$NODE_TAG\n"
    "[ -p hold.$NODE_TAG ] && read go < hold.$NODE_TAG\n"
    "tr -d '\\r' < answer.bew > after.$NODE_TAG\n"
    "echo \"args:$*\" > ran.$NODE_TAG\n"
    "echo 'lots of transfer output'\n"
    "exit 0\n";

// One node: the door on a socket pair in the shared door directory.
class Node {
 public:
  ~Node() {
    if (caller_ >= 0) close(caller_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start(const std::string& program, const std::string& dropDir, const std::string& doorDir,
             int node) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    const std::vector<std::string> args = {program, dropDir, "/N" + std::to_string(node)};
    const std::string tag = std::to_string(node);
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      dup2(fds[1], kLineFd);  // dup2 clears close-on-exec
      if (chdir(doorDir.c_str()) != 0) _exit(126);
      umask(022);
      setenv("VDOS_COM1", "fd:3", 1);
      setenv("VDOS_CONSOLE", "none", 1);
      setenv("VDOS_CLOCK", "skip", 1);
      setenv("NODE_TAG", tag.c_str(), 1);
      unsetenv("COMSPEC");
      unsetenv("BV_DEBUG");
      unsetenv("RASEM");
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    deadline_ = NowMs() + kDeadlineMs;
  }

  bool ReadUntil(const std::string& text) {
    while (screen_.find(text, mark_) == std::string::npos) {
      if (!ReadSome(static_cast<int>(deadline_ - NowMs()))) return false;
    }
    mark_ = screen_.find(text, mark_) + text.size();
    return true;
  }
  // What the door has sent so far, without waiting.
  void ReadWaiting() {
    while (ReadSome(0)) {
    }
  }
  bool ReadSome(int timeoutMs) {
    if (timeoutMs < 0) return false;
    pollfd p{caller_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(caller_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void HangUp() {
    close(caller_);
    caller_ = -1;
  }
  int Wait() {
    int status = 0;
    for (;;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (NowMs() > deadline_) return -2;
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);  // the door's own end: an outside process, bounded by the deadline
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Menu choice 3, the download: up to the D / R / Q prompt, then "D" and "N" for the
  // log-off question.
  bool DownloadAll() {
    Send("3");
    if (!ReadUntil(kChoicePrompt)) return false;
    Send("D");
    if (!ReadUntil(kLogOffPrompt)) return false;
    Send("N");
    return true;
  }

  pid_t pid() const { return pid_; }
  const std::string& screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int caller_ = -1;
  int64_t deadline_ = 0;
  std::string screen_;
  std::size_t mark_ = 0;  // where the next ReadUntil looks from
};

bool AwaitFile(const std::string& path) {
  const int64_t deadline = NowMs() + kDeadlineMs;
  while (!fs::exists(path)) {
    if (NowMs() > deadline) return false;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 5);  // the transfer script is another process: bounded by the deadline
  }
  return true;
}

class AnsdoorHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string interpreter = fixture::BinPath("COMMAND.COM");
    if (access(interpreter.c_str(), X_OK) != 0) GTEST_SKIP() << "COMMAND.COM is missing";
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::CopyProgram("COMMAND.COM", bin_.host());

    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 1, 1, 'z'}, {"Mary Jones", 1, 1, 'z'}});
    dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "", "", "zsend", "C:\\TMP\\"});
    dir.WriteFile("zsend", kSendScript);
    fs::permissions(door_.Host("zsend"), fs::perms::owner_all);
    dir.MakeMailbox(1, {{"PKT.SU1", 300}});
    dir.MakeMailbox(2, {{"PKT.MO2", 200}});
    WriteDropFiles(drop1_, "JOHN", "SMITH");
    WriteDropFiles(drop2_, "MARY", "JONES");
  }

  static void WriteDropFiles(const DosTempDir& where, const std::string& first,
                             const std::string& last,
                             const std::string& baud = "38400 BAUD,N,8,1") {
    fixture::DoorDir dir(where.host());
    fixture::Dorinfo info = fixture::RemoteDorinfo();
    info.userFirst = first;
    info.userLast = last;
    info.baud = baud;
    dir.WriteCall(info);
  }

  void StartNode(Node& node, const DosTempDir& drop, int number) {
    node.Start(program_, drop.dos(), door_.host(), number);
  }

  std::string Read(const std::string& name) const { return door_.Read(name); }

  DosTempDir bin_;
  DosTempDir door_;
  DosTempDir drop1_;
  DosTempDir drop2_;
  std::string program_;
};

// The drop file's speed text goes into the *B of the transfer command: a text that
// would redirect the command's output onto users.dat adds nothing to the command line.
TEST_F(AnsdoorHostile, SpeedTextCannotRedirectTheTransferCommand) {
  fixture::DoorDir dir(door_.host());
  dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "", "", "zsend *b", "C:\\TMP\\"});
  const std::string users = Read("users.dat");
  for (const char* baud : {">users.dat BAUD,N,8,1", "2400>users.dat BAUD", "|users.dat BAUD"}) {
    SCOPED_TRACE(baud);
    WriteDropFiles(drop1_, "JOHN", "SMITH", baud);
    dir.MakeMailbox(1, {{"PKT.SU1", 300}});
    Node node;
    StartNode(node, drop1_, 1);
    ASSERT_TRUE(node.ReadUntil(kMenuPrompt)) << node.screen();
    ASSERT_TRUE(node.DownloadAll()) << node.screen();
    ASSERT_TRUE(node.ReadUntil(kKeyPrompt)) << node.screen();
    node.Send(" ");
    ASSERT_TRUE(node.ReadUntil(kMenuPrompt));
    node.Send("4");
    EXPECT_EQ(node.Wait(), 0);
    EXPECT_EQ(Read("users.dat"), users);
    const std::string digits = std::string(baud).starts_with("2400") ? "2400" : "";
    EXPECT_EQ(Read("ran.1"), "args:" + digits + "\n");
  }
}

// Node 2 asks for its download while node 1's transfer runs: it waits, showing nothing
// new, until node 1 has deleted its packets; each transfer reads its own caller's list
// from start to end, and each caller's packets alone are deleted.
// Lets a transfer script waiting on its FIFO go at the end of a test, whatever happened.
class FifoRelease {
 public:
  explicit FifoRelease(std::string path) : path_(std::move(path)) {}
  ~FifoRelease() {
    const int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, "go\n", 3);
    close(fd);
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

 private:
  std::string path_;
};

TEST_F(AnsdoorHostile, TwoNodesNeverShareTheTransferList) {
  ASSERT_EQ(mkfifo(door_.Host("hold.1").c_str(), 0600), 0);
  const FifoRelease release(door_.Host("hold.1"));
  Node one;
  Node two;
  StartNode(one, drop1_, 1);
  StartNode(two, drop2_, 2);
  ASSERT_TRUE(one.ReadUntil(kMenuPrompt)) << one.screen();
  ASSERT_TRUE(two.ReadUntil(kMenuPrompt)) << two.screen();
  ASSERT_TRUE(one.DownloadAll()) << one.screen();
  ASSERT_TRUE(AwaitFile(door_.Host("before.1")));  // node 1's transfer is running

  two.ReadWaiting();
  const std::size_t shown = two.screen().size();
  two.Send("3");
  const ino_t lockFile = testsupport::InodeOf(door_.Host("answer.lck"));
  ASSERT_NE(lockFile, 0u);
  ASSERT_TRUE(testsupport::AwaitWaiterOn(lockFile, two.pid(), kDeadlineMs)) << two.screen();
  two.ReadWaiting();
  EXPECT_EQ(two.screen().size(), shown) << "node 2 showed something while it waited";

  const int hold = open(door_.Host("hold.1").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  ASSERT_EQ(write(hold, "go\n", 3), 3);
  // Held open until the script has read it: a FIFO's data goes with its last writer.
  const bool oneDone = one.ReadUntil(kKeyPrompt);
  close(hold);
  ASSERT_TRUE(oneDone) << one.screen();
  ASSERT_TRUE(two.ReadUntil(kListing)) << two.screen();
  ASSERT_TRUE(two.ReadUntil(kChoicePrompt)) << two.screen();
  two.Send("D");
  ASSERT_TRUE(two.ReadUntil(kLogOffPrompt)) << two.screen();
  two.Send("N");
  ASSERT_TRUE(two.ReadUntil(kKeyPrompt)) << two.screen();

  EXPECT_EQ(Read("before.1"), "answ0001\\PKT.SU1\n");
  EXPECT_EQ(Read("after.1"), "answ0001\\PKT.SU1\n");
  EXPECT_EQ(Read("before.2"), "answ0002\\PKT.MO2\n");
  EXPECT_EQ(Read("after.2"), "answ0002\\PKT.MO2\n");
  EXPECT_FALSE(door_.Exists("answ0001/PKT.SU1"));
  EXPECT_FALSE(door_.Exists("answ0002/PKT.MO2"));
  EXPECT_TRUE(door_.Exists("answer.lck"));  // never renamed or deleted
  for (Node* node : {&one, &two}) {
    node->Send(" ");
    ASSERT_TRUE(node->ReadUntil(kMenuPrompt));
    node->Send("4");
    EXPECT_EQ(node->Wait(), 0);
  }
}

// While it waits for another node, the door's watchdog runs: a lost carrier ends it
// with reason 1, and nothing of the caller's was listed or sent.
TEST_F(AnsdoorHostile, CarrierLostWhileWaitingForAnotherNodeEndsTheCall) {
  testsupport::HostLock otherNode(door_.Host("answer.lck"), 0, 1);
  ASSERT_TRUE(otherNode.held());
  Node node;
  StartNode(node, drop1_, 1);
  ASSERT_TRUE(node.ReadUntil(kMenuPrompt)) << node.screen();
  node.Send("3");
  ASSERT_TRUE(otherNode.AwaitWaiter(node.pid(), kDeadlineMs));
  node.ReadWaiting();
  EXPECT_EQ(node.screen().find(kListing), std::string::npos);
  node.HangUp();
  EXPECT_EQ(node.Wait(), 1);
  EXPECT_FALSE(door_.Exists("answer.bew"));
  EXPECT_FALSE(door_.Exists("ran.1"));
  EXPECT_TRUE(door_.Exists("answ0001/PKT.SU1"));
}

// A link planted as answer.bew is not followed: its target stays as it was, the
// transfer fails before any program runs, and the packets stay.
TEST_F(AnsdoorHostile, PlantedListLinkFailsTheTransferAndKeepsItsTarget) {
  door_.Write("precious.txt", "keep me");
  ASSERT_EQ(symlink(door_.Host("precious.txt").c_str(), door_.Host("answer.bew").c_str()), 0);
  Node node;
  StartNode(node, drop1_, 1);
  ASSERT_TRUE(node.ReadUntil(kMenuPrompt)) << node.screen();
  node.Send("3");
  ASSERT_TRUE(node.ReadUntil(kChoicePrompt)) << node.screen();
  node.Send("D");
  ASSERT_TRUE(node.ReadUntil("Transfer Failed!")) << node.screen();
  ASSERT_TRUE(node.ReadUntil(kKeyPrompt));
  node.Send(" ");
  ASSERT_TRUE(node.ReadUntil(kMenuPrompt));
  node.Send("4");
  EXPECT_EQ(node.Wait(), 0);
  EXPECT_EQ(Read("precious.txt"), "keep me");
  EXPECT_FALSE(door_.Exists("ran.1"));
  EXPECT_TRUE(door_.Exists("answ0001/PKT.SU1"));
}

// The error log beside the program is not followed through a planted link either; a
// real log is still written where none was planted.
TEST_F(AnsdoorHostile, PlantedErrorLogLinkIsNotWrittenThrough) {
  bin_.Write("precious.log", "keep me");
  ASSERT_EQ(symlink(bin_.Host("precious.log").c_str(), bin_.Host("ERROR001.ERR").c_str()), 0);
  for (const int number : {1, 2}) {
    SCOPED_TRACE(number);
    Node node;
    StartNode(node, number == 1 ? drop1_ : drop2_, number);
    ASSERT_TRUE(node.ReadUntil(kMenuPrompt)) << node.screen();
    node.HangUp();
    EXPECT_EQ(node.Wait(), 1);
  }
  EXPECT_EQ(bin_.Read("precious.log"), "keep me");
  EXPECT_NE(bin_.Read("ERROR002.ERR").find("Carrier Lost"), std::string::npos);
}

// The BBS's user editor changes the caller's record while the caller sits at the menu;
// switching vacation mail on keeps that change. The new mailbox is closed to others.
TEST_F(AnsdoorHostile, SwitchingOnKeepsWhatTheBbsWroteMeanwhile) {
  fixture::DoorDir dir(door_.host());
  dir.WriteUsers({{"John Smith", 0, 0, 'z'}});
  fs::remove_all(door_.Host("answ0001"));
  Node node;
  StartNode(node, drop1_, 1);
  ASSERT_TRUE(node.ReadUntil(kMenuPrompt)) << node.screen();
  std::string record = Read("users.dat");
  ASSERT_EQ(record.size(), userfile::kRecordSize);
  record[userfile::kProtocolLetterOffset] = 'y';
  record[4000] = 'B';
  record.replace(200, 8, "EDITED!!");
  door_.Write("users.dat", record);
  node.Send("1");
  ASSERT_TRUE(node.ReadUntil(kMenuPrompt)) << node.screen();
  node.Send("4");
  EXPECT_EQ(node.Wait(), 0);
  std::string expected = record;
  expected[userfile::kVacationMailOffset] = 1;
  expected[userfile::kDoorActivatedOffset] = 1;
  EXPECT_EQ(Read("users.dat"), expected);
  struct stat st {};
  ASSERT_EQ(stat(door_.Host("answ0001").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

}  // namespace
