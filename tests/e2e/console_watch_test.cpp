// The sysop's watch command against the real door: a scripted caller on a socket pair
// reaches the menu, and answatch attaches to the node's published console from a
// detached tmux pane of 80 x 26 (the screen and a note line below it). The pane is read
// with capture-pane and an independent terminal (libvterm); the door's video memory is
// read through a second, read-only connection of the test's own. The door runs on the
// skipping clock; the test waits only for the other processes, in short bounded polls.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/console/watch_protocol.h"
#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"
#include "support/terminal_screen.h"
#include "support/tmux_server.h"

namespace {

using testsupport::Shell;

namespace fs = std::filesystem;
namespace watch = platform::console::watch;
using platform::console::Frame;
using testsupport::DialOptions;
using testsupport::Link;
using testsupport::ScriptedCaller;
using Ms = ScriptedCaller::Ms;

constexpr auto kDeadline = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);
using testsupport::kMenuPrompt;
constexpr int kNode = 7;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::string RowText(const Frame& frame, int row) {
  std::string bytes;
  for (int column = 1; column <= platform::console::kColumns; ++column) {
    bytes += static_cast<char>(frame.At(column, row).character);
  }
  std::string text = platform::cp437::TextToUtf8(bytes);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The caller's next menu, and whether it says vacation mail is on.
bool NextMenuSaysOn(ScriptedCaller& caller) {
  const std::size_t from = caller.Mark();
  if (!caller.ReadUntil(kMenuPrompt, Ms(5000))) return false;
  return caller.Received().substr(from, caller.Mark() - from).find("is: \x1b[0;1;33;40mON") !=
         std::string::npos;
}

// A watcher of the test's own on the node's socket, speaking the protocol directly: it
// sees the door's video memory as the door sends it, and can stop reading.
class Peer {
 public:
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  void Send(const std::string& message) const {
    ASSERT_EQ(send(fd_, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }
  // The next message, empty at the end or after timeout.
  std::string Receive(Ms timeout = Ms(5000)) const {
    pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return {};
    std::string message(8192, '\0');
    const ssize_t n = recv(fd_, message.data(), message.size(), 0);
    message.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return message;
  }
  // Reads until a message of this kind; empty when none comes.
  std::string Until(char kind, Ms timeout = Ms(5000)) const {
    for (;;) {
      std::string message = Receive(timeout);
      if (message.empty() || message[0] == kind) return message;
    }
  }
  // The newest frame among what is waiting (the last one when several are).
  bool LatestFrame(Frame& frame, Ms firstWait = Ms(5000)) const {
    bool got = false;
    for (std::string message = Receive(firstWait); !message.empty(); message = Receive(Ms(50))) {
      if (message[0] == watch::kFrame) got = watch::DecodeFrame(message, frame) || got;
    }
    return got;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class ConsoleWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HasTmux()) GTEST_SKIP() << "tmux is not installed";
    tmux_.Name("ans_watch");
    char base[] = "/tmp/answ.XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    watchDir_ = base_ + "/run";  // made by the door
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    watcher_ = fixture::BinPath("answatch");
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 0, 1, 'z'}});
    dir.WriteCall();
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  }

  void TearDown() override {
    tmux_.Kill();
    if (!base_.empty()) fs::remove_all(base_);
  }

  DialOptions Door(const std::string& stderrPath = "") const {
    DialOptions options;
    options.program = program_;
    options.args = {door_.dos(), "/N" + std::to_string(kNode)};
    options.cwd = door_.host();
    options.env.push_back({"VDOS_WATCHDIR", watchDir_});
    options.env.push_back({"VDOS_CLOCK", "skip"});
    options.unset.push_back("VDOS_PUBLISH");
    options.stderrPath = stderrPath;
    return options;
  }

  std::string Socket() const { return watchDir_ + "/node" + std::to_string(kNode) + ".sock"; }

  std::string Tmux(const std::string& args) const { return tmux_.Command(args); }

  // answatch in pane `name`; its pid and, once it ends, its exit code in files beside.
  void Attach(const std::string& name, const std::string& extra = "", int rows = 26) {
    std::string script = "sh -c 'echo $$ > " + base_ + "/" + name + ".pid; exec " + watcher_ +
                         " --dir " + watchDir_ + " " + extra + " " + std::to_string(kNode) + "'\n";
    script += "echo $? > " + base_ + "/" + name + ".tmp\n";
    script += "mv " + base_ + "/" + name + ".tmp " + base_ + "/" + name + ".exit\n";
    script += "exec cat > /dev/null\n";
    std::ofstream(base_ + "/" + name + ".sh") << script;
    ASSERT_EQ(std::system(Tmux("-f /dev/null new-session -d -s " + name + " -x 80 -y " +
                               std::to_string(rows) + " 'sh " + base_ + "/" + name + ".sh'")
                              .c_str()),
              0);
  }

  void Keys(const std::string& name, const std::string& keys) const {
    Shell(Tmux("send-keys -t " + name + " " + keys));
  }

  std::vector<std::string> Pane(const std::string& name) const {
    std::vector<std::string> rows = Lines(Shell(Tmux("capture-pane -p -t " + name)));
    rows.resize(26);
    return rows;
  }

  bool PaneShows(const std::string& name, const std::string& text) const {
    return Eventually([&] {
      for (const std::string& row : Pane(name)) {
        if (row.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::string PaneDump(const std::string& name) const {
    std::string text;
    int k = 0;
    for (const std::string& row : Pane(name)) text += std::to_string(++k) + "|" + row + "\n";
    return text;
  }

  // The pane drawn as the door's cells: every character and every colour of rows 1-25.
  bool PaneEquals(const std::string& name, const Frame& frame, std::string& why) const {
    testsupport::TerminalScreen screen(40, 120);
    screen.FeedCapture(Shell(Tmux("capture-pane -p -e -N -t " + name)));
    for (int row = 1; row <= platform::console::kRows; ++row) {
      if (screen.Row(row) != RowText(frame, row)) {
        why = "row " + std::to_string(row) + ": \"" + screen.Row(row) + "\" != \"" +
              RowText(frame, row) + "\"\n" + screen.Dump();
        return false;
      }
      for (int column = 1; column <= platform::console::kColumns; ++column) {
        if (screen.Attribute(column, row) != frame.At(column, row).attribute) {
          why = "attribute at " + std::to_string(column) + "," + std::to_string(row) + ": " +
                std::to_string(screen.Attribute(column, row)) +
                " != " + std::to_string(frame.At(column, row).attribute);
          return false;
        }
      }
    }
    return true;
  }

  void ExpectPaneEquals(const std::string& name, const Frame& frame) const {
    std::string why;
    EXPECT_TRUE(Eventually([&] { return PaneEquals(name, frame, why); })) << why;
  }

  // What the door's video memory holds now, through a read-only look of the test's own.
  Frame DoorCells() const {
    Peer peer;
    Frame frame;
    EXPECT_TRUE(peer.Connect(Socket()));
    peer.Send(std::string(1, watch::kAttachReadOnly));
    EXPECT_TRUE(peer.LatestFrame(frame));
    return frame;
  }

  int WatcherExit(const std::string& name) const {
    int code = -1;
    Eventually([&] {
      std::ifstream in(base_ + "/" + name + ".exit");
      return static_cast<bool>(in >> code);
    });
    return code;
  }

  pid_t WatcherPid(const std::string& name) const {
    pid_t pid = -1;
    Eventually([&] {
      std::ifstream in(base_ + "/" + name + ".pid");
      return static_cast<bool>(in >> pid);
    });
    return pid;
  }

  fixture::RunResult List() const { return fixture::Run(watcher_, {"--dir", watchDir_}, base_); }

  testsupport::TmuxServer tmux_;
  std::string base_;
  std::string watchDir_;
  std::string watcher_;
  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
};

TEST_F(ConsoleWatch, ListsTheNodeAndAttachesCellForCell) {
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();

  const fixture::RunResult listing = List();
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_NE(listing.out.find("node 7: John Smith, "), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find(" min left, menu since "), std::string::npos) << listing.out;
  EXPECT_EQ(Lines(listing.out).size(), 1u) << listing.out;
  // Only the door's user: the directory and socket are private.
  struct stat st {};
  ASSERT_EQ(stat(watchDir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(Socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Attach("one");
  ASSERT_TRUE(PaneShows("one", "Ctrl-] detaches")) << PaneDump("one");
  EXPECT_NE(Pane("one")[25].find("your keys go to the door"), std::string::npos);
  ExpectPaneEquals("one", DoorCells());

  // A resized terminal is drawn again whole.
  Shell(Tmux("resize-window -t one -x 100 -y 30"));
  ASSERT_TRUE(Eventually([&] {
    return Pane("one").size() >= 26 && Lines(Shell(Tmux("capture-pane -p -t one"))).size() == 30;
  }));
  ExpectPaneEquals("one", DoorCells());
  Shell(Tmux("resize-window -t one -x 80 -y 26"));

  // F2: page 2 of the status bar on the door's screen and so on the watcher's.
  Keys("one", "F2");
  ASSERT_TRUE(PaneShows("one", "Name : John Smith")) << PaneDump("one");
  ExpectPaneEquals("one", DoorCells());

  // Alt-D: snoop off on page 3, then on again.
  Keys("one", "F3");
  ASSERT_TRUE(PaneShows("one", "[Snoop ON]")) << PaneDump("one");
  Keys("one", "M-d");
  ASSERT_TRUE(PaneShows("one", "[Snoop OFF]")) << PaneDump("one");
  Keys("one", "M-d");
  ASSERT_TRUE(PaneShows("one", "[Snoop ON]")) << PaneDump("one");

  // An ordinary key is the sysop typing for the caller: "1" activates vacation mail.
  Keys("one", "1");
  ASSERT_TRUE(NextMenuSaysOn(caller)) << caller.SinceMark();
  ASSERT_TRUE(PaneShows("one", "Your Dozadodar Uradivi is: ON")) << PaneDump("one");
  ExpectPaneEquals("one", DoorCells());

  // Detach leaves the door as it was; attaching again shows it again.
  Keys("one", "C-]");
  EXPECT_EQ(WatcherExit("one"), 0);
  EXPECT_TRUE(PaneShows("one", "[detached from node 7]")) << PaneDump("one");
  caller.Send("x");
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, Ms(5000))) << caller.SinceMark();
  Attach("two");
  ASSERT_TRUE(PaneShows("two", "Your Dozadodar Uradivi is: ON")) << PaneDump("two");
  ExpectPaneEquals("two", DoorCells());

  // The caller leaves: the watcher shows the door's last screen and ends with 0.
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
  EXPECT_EQ(WatcherExit("two"), 0);
  EXPECT_TRUE(PaneShows("two", "[node 7 ended]")) << PaneDump("two");
  EXPECT_FALSE(fs::exists(Socket()));
  EXPECT_EQ(List().exitCode, 1);
}

TEST_F(ConsoleWatch, KeysBelongToTheFirstWatcherAndPassOnWhenItLeaves) {
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  Attach("first");
  ASSERT_TRUE(PaneShows("first", "your keys go to the door")) << PaneDump("first");
  Attach("second");
  ASSERT_TRUE(PaneShows("second", "read-only (another sysop holds the keys)"))
      << PaneDump("second");
  Attach("third", "--read-only");
  ASSERT_TRUE(PaneShows("third", "read-only (as asked)")) << PaneDump("third");
  EXPECT_NE(List().out.find("(3 watchers, keys held)"), std::string::npos) << List().out;

  // A read-only watcher's keys do not reach the door.
  Keys("second", "1");
  ASSERT_TRUE(PaneShows("second", "read-only: your keys are not sent")) << PaneDump("second");
  caller.Send("x");
  EXPECT_FALSE(NextMenuSaysOn(caller));

  Keys("first", "C-]");
  EXPECT_EQ(WatcherExit("first"), 0);
  ASSERT_TRUE(PaneShows("second", "the keys are yours now")) << PaneDump("second");
  Keys("second", "1");
  ASSERT_TRUE(NextMenuSaysOn(caller)) << caller.SinceMark();
  // The one that asked for read-only stays so.
  EXPECT_TRUE(PaneShows("third", "Your Dozadodar Uradivi is: ON")) << PaneDump("third");
  EXPECT_NE(Pane("third")[25].find("read-only"), std::string::npos);
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
  EXPECT_EQ(WatcherExit("second"), 0);
  EXPECT_EQ(WatcherExit("third"), 0);
}

TEST_F(ConsoleWatch, CtrlCEndsTheCallOnlyOnceConfirmed) {
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  Attach("w");
  ASSERT_TRUE(PaneShows("w", "Ctrl-] detaches")) << PaneDump("w");
  Keys("w", "C-c");
  ASSERT_TRUE(PaneShows("w", "End this call with Ctrl-Break (exit code 255)? y/n"))
      << PaneDump("w");
  Keys("w", "n");
  ASSERT_TRUE(PaneShows("w", "the call goes on")) << PaneDump("w");
  caller.Send("x");
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, Ms(5000))) << "the door ended after no";

  Keys("w", "C-c");
  ASSERT_TRUE(PaneShows("w", "? y/n")) << PaneDump("w");
  Keys("w", "y");
  EXPECT_EQ(caller.WaitForExit(), 255);
  EXPECT_EQ(WatcherExit("w"), 0);
  // The termination line the door wrote on its console is on the watcher's last screen.
  EXPECT_TRUE(PaneShows("w", "[node 7 ended]")) << PaneDump("w");
  EXPECT_TRUE(PaneShows("w", "Enter your Choice - KIVO Dozadodar Uradi - Termina"))
      << PaneDump("w");
}

// A terminal of exactly 25 rows has no row for the note: the window's title carries it, and
// the question before Ctrl-Break is put over the bottom row, which is drawn again after.
TEST_F(ConsoleWatch, OnTwentyFiveRowsTheNoteIsTheTitle) {
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  Attach("small", "", 25);
  const auto title = [&] { return Shell(Tmux("display-message -p -t small '#{pane_title}'")); };
  ASSERT_TRUE(Eventually([&] { return title().find("Ctrl-] detaches") != std::string::npos; }))
      << title();
  ExpectPaneEquals("small", DoorCells());
  Keys("small", "C-c");
  ASSERT_TRUE(PaneShows("small", "End this call with Ctrl-Break (exit code 255)? y/n"))
      << PaneDump("small");
  Keys("small", "n");
  ExpectPaneEquals("small", DoorCells());
  Keys("small", "C-]");
  EXPECT_EQ(WatcherExit("small"), 0);
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
}

TEST_F(ConsoleWatch, AWatcherThatVanishesOrStopsReadingNeverHoldsTheDoor) {
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();

  Attach("killed");
  ASSERT_TRUE(PaneShows("killed", "Ctrl-] detaches")) << PaneDump("killed");
  const pid_t pid = WatcherPid("killed");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(WatcherExit("killed"), 128 + SIGKILL);

  // A watcher that attaches and never reads: its socket fills; the caller's menu comes
  // back at once each time all the same.
  Peer stuck;
  ASSERT_TRUE(stuck.Connect(Socket()));
  const int small = 4096;
  setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  stuck.Send(std::string(1, watch::kAttachReadOnly));
  for (int round = 0; round < 120; ++round) {
    caller.Send(round % 2 ? "x" : "2");
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt, Ms(3000))) << "round " << round;
  }
  // It was sent fewer frames than the door drew: the rest were skipped, not queued.
  int frames = 0;
  for (std::string message = stuck.Receive(Ms(200)); !message.empty();
       message = stuck.Receive(Ms(50))) {
    if (message[0] == watch::kFrame) ++frames;
  }
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 120);
  // Once it reads again it is brought up to the current cells.
  caller.Send("1");
  ASSERT_TRUE(NextMenuSaysOn(caller));
  // The door's cells as they are then: the status bar's clock may have moved meanwhile.
  Frame now;
  Frame caught;
  bool same = false;
  Eventually([&] {
    stuck.LatestFrame(caught, Ms(100));
    now = DoorCells();
    same = caught == now;
    if (!same) {
      caller.Send("x");  // a new frame is sent only when something changes or the door waits
      caller.ReadUntil(kMenuPrompt, Ms(3000));
    }
    return same;
  });
  EXPECT_TRUE(same);
  EXPECT_EQ(RowText(caught, 3), RowText(now, 3));
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
}

TEST_F(ConsoleWatch, WhileATransferRunsTheLastScreenStaysAndSaysSo) {
  // The "transfer" waits for the test's word, then fails: the door comes back to the caller.
  testsupport::LayOutDownloadDoor(door_.host(), {{"John Smith", 1, 1, 'z'}}, 1,
                                  {{"PKT.SU1", "packet"}}, "zwait <COM*P >COM*P");
  fixture::DoorDir dir(door_.host());
  dir.WriteFile("zwait",
                "#!/bin/sh\n"
                "n=0\n"
                "while [ ! -e '" +
                    base_ +
                    "/go' ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n+1)); done\n"
                    "exit 1\n");
  fs::permissions(door_.Host("zwait"), fs::perms::owner_all);
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  Attach("before");
  ASSERT_TRUE(PaneShows("before", "Ctrl-] detaches")) << PaneDump("before");
  caller.Send("3");
  ASSERT_TRUE(caller.ReadUntil("uit : "));
  EXPECT_NE(List().out.find(", download list since "), std::string::npos) << List().out;
  caller.Send("D");
  ASSERT_TRUE(caller.ReadUntil("Log off when done? "));
  caller.Send("N");
  ASSERT_TRUE(PaneShows("before", "a transfer runs: the door is swapped out"))
      << PaneDump("before");
  EXPECT_NE(List().out.find(", transfer since "), std::string::npos) << List().out;
  // One attaching now gets the last screen and the same word.
  Attach("during");
  ASSERT_TRUE(PaneShows("during", "a transfer runs")) << PaneDump("during");
  // The door's screen as it was when the door swapped out, the same on both.
  EXPECT_TRUE(Eventually([&] {
    std::vector<std::string> a = Pane("before");
    std::vector<std::string> b = Pane("during");
    a.resize(25);
    b.resize(25);
    return a == b;
  })) << PaneDump("before")
      << PaneDump("during");
  // A key typed now is not kept for the door's return.
  Keys("before", "x");
  EXPECT_TRUE(PaneShows("before", "a transfer runs")) << PaneDump("before");
  std::ofstream(base_ + "/go") << "";
  ASSERT_TRUE(caller.ReadUntil(" - Please Press a Key - ", Ms(15000))) << caller.SinceMark();
  // Had the key typed during the transfer been kept, it would answer this prompt.
  EXPECT_FALSE(caller.ReadUntil(kMenuPrompt, Ms(500)))
      << "a key typed during the transfer was kept";
  ASSERT_TRUE(PaneShows("before", "your keys go to the door")) << PaneDump("before");
  EXPECT_EQ(List().out.find(", transfer since "), std::string::npos) << List().out;
  caller.Send(" ");
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt));
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
  EXPECT_EQ(WatcherExit("before"), 0);
  EXPECT_EQ(WatcherExit("during"), 0);
}

// A local call nobody sees on a terminal: the published console is its audience, and the
// sysop attached to it runs the call.
TEST_F(ConsoleWatch, ALocalCallIsServedThroughThePublishedConsole) {
  fixture::DoorDir dir(door_.host());
  dir.WriteDorinfo(fixture::Dorinfo{});
  ScriptedCaller line;
  DialOptions options = Door();
  options.bindLine = false;
  options.env = {{"VDOS_CONSOLE", "none"}, {"VDOS_CLOCK", "skip"}, {"VDOS_WATCHDIR", watchDir_}};
  line.Dial(options);
  ASSERT_TRUE(Eventually([&] {
    return List().out.find("node 7: John Smith") != std::string::npos;
  })) << List().out
      << List().err;
  Attach("sysop");
  ASSERT_TRUE(PaneShows("sysop", "Enter your Choice -")) << PaneDump("sysop");
  ExpectPaneEquals("sysop", DoorCells());
  Keys("sysop", "4");
  EXPECT_EQ(line.WaitForExit(), 0);
  EXPECT_EQ(WatcherExit("sysop"), 0);
  EXPECT_TRUE(PaneShows("sysop", "[node 7 ended]")) << PaneDump("sysop");
  EXPECT_EQ(line.Received(), "");
}

TEST_F(ConsoleWatch, ASecondDoorOnThePublishedNodeServesItsCallUnpublished) {
  ScriptedCaller first;
  first.Dial(Door());
  ASSERT_TRUE(first.ReadUntil(kMenuPrompt)) << first.Received();
  ScriptedCaller second;
  const std::string err = base_ + "/second.err";
  second.Dial(Door(err));
  ASSERT_TRUE(second.ReadUntil(kMenuPrompt)) << second.Received();
  second.Send("4");
  EXPECT_EQ(second.WaitForExit(), 0);
  EXPECT_NE(fixture::ReadHostFile(err).find(
                "node 7's console is already published by another door: this one publishes "
                "nothing"),
            std::string::npos)
      << fixture::ReadHostFile(err);
  // The first door's console is untouched.
  const fixture::RunResult listing = List();
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_NE(listing.out.find("node 7: John Smith"), std::string::npos) << listing.out;
  first.Send("4");
  EXPECT_EQ(first.WaitForExit(), 0);
}

TEST_F(ConsoleWatch, ADeadDoorsSocketIsTakenOverAndNotListed) {
  // A door killed outright leaves its socket behind.
  {
    ScriptedCaller caller;
    caller.Dial(Door());
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    ASSERT_EQ(kill(caller.pid(), SIGKILL), 0);
    EXPECT_EQ(caller.WaitForExit(), -1);
  }
  ASSERT_TRUE(fs::exists(Socket()));
  const fixture::RunResult stale = List();
  EXPECT_EQ(stale.exitCode, 1);
  EXPECT_EQ(stale.out.find("node 7"), std::string::npos) << stale.out;
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  const fixture::RunResult listing = List();
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_NE(listing.out.find("node 7: John Smith"), std::string::npos) << listing.out;
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
}

// A directory anybody can put a socket in is not watched: a made-up door there could show
// a false screen and take the sysop's keys.
TEST_F(ConsoleWatch, TheWatcherTrustsNoDirectoryOthersCanWrite) {
  ScriptedCaller caller;
  caller.Dial(Door());
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  ASSERT_EQ(List().exitCode, 0);
  chmod(watchDir_.c_str(), 0777);
  const fixture::RunResult listing = List();
  EXPECT_EQ(listing.exitCode, 1);
  EXPECT_EQ(listing.out, "");
  EXPECT_NE(listing.err.find(watchDir_ + " is writable by others: not watched"), std::string::npos)
      << listing.err;
  chmod(watchDir_.c_str(), 0700);
  caller.Send("4");
  EXPECT_EQ(caller.WaitForExit(), 0);
}

TEST_F(ConsoleWatch, PublishOffPublishesNothing) {
  for (const char* form : {"env", "argument"}) {
    SCOPED_TRACE(form);
    ScriptedCaller caller;
    DialOptions options = Door();
    if (std::string(form) == "env") {
      options.env.push_back({"VDOS_PUBLISH", "off"});
    } else {
      options.args.push_back("/PUBLISH=off");
    }
    caller.Dial(options);
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    EXPECT_FALSE(fs::exists(Socket()));
    caller.Send("4");
    EXPECT_EQ(caller.WaitForExit(), 0);
  }
}

// Another user of the machine, connecting as uid 65534: refused on its credentials even
// where the modes would let it in, allowed once its group is the sysop's.
TEST_F(ConsoleWatch, AnotherUserIsRefusedUnlessInTheSysopsGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to connect as another user; the credential rule has a unit test";
  }
  chmod(base_.c_str(), 0755);
  constexpr gid_t kOther = 65534;
  for (const bool inGroup : {false, true}) {
    SCOPED_TRACE(inGroup ? "in the group" : "a stranger");
    ScriptedCaller caller;
    DialOptions options = Door();
    if (inGroup) options.env.push_back({"VDOS_WATCHGROUP", std::to_string(kOther)});
    caller.Dial(options);
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    struct stat st {};
    ASSERT_EQ(stat(watchDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, inGroup ? 0750u : 0700u);
    ASSERT_EQ(stat(Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, inGroup ? 0660u : 0600u);
    if (inGroup) {
      EXPECT_EQ(st.st_gid, kOther);
    }
    // Only the credential check stands between the stranger and the node.
    chmod(watchDir_.c_str(), 0755);
    chmod(Socket().c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(65534) != 0) _exit(3);
      Peer peer;
      if (!peer.Connect(Socket())) _exit(4);
      peer.Send(std::string(1, watch::kAttachKeys));
      const std::string reply = peer.Receive();
      if (reply.empty()) _exit(5);
      _exit(reply[0] == watch::kRefused ? 10 : reply[0] == watch::kRole ? 11 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), inGroup ? 11 : 10);
    caller.Send("4");
    EXPECT_EQ(caller.WaitForExit(), 0);
  }
}

// A runtime directory that fails its checks publishes nothing and says why; the call goes on.
TEST_F(ConsoleWatch, ADirectoryThatFailsItsChecksPublishesNothing) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // the VDOS_WATCHDIR to use
    const char* says;
  };
  const Case cases[] = {
      {"a link to a directory",
       [&] {
         fs::create_directory(base_ + "/real");
         fs::create_directory_symlink(base_ + "/real", base_ + "/link");
         return base_ + "/link";
       },
       "is not a directory"},
      {"a file",
       [&] {
         std::ofstream(base_ + "/file") << "x";
         return base_ + "/file";
       },
       "is not a directory"},
      {"too long for a socket", [&] { return base_ + "/" + std::string(100, 'd'); },
       "would be longer than 107 bytes"},
      {"another user's",
       [&] {
         fs::create_directory(base_ + "/theirs");
         if (chown((base_ + "/theirs").c_str(), 65534, 65534) != 0) return std::string();
         return base_ + "/theirs";
       },
       "belongs to user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.prepare();
    if (dir.empty()) continue;  // chown needs root
    ScriptedCaller caller;
    const std::string err = base_ + "/err.txt";
    DialOptions options = Door(err);
    for (auto& [name, value] : options.env) {
      if (name == "VDOS_WATCHDIR") value = dir;
    }
    caller.Dial(options);
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    caller.Send("4");
    EXPECT_EQ(caller.WaitForExit(), 0);
    const std::string told = fixture::ReadHostFile(err);
    EXPECT_NE(told.find("console not published: "), std::string::npos) << told;
    EXPECT_NE(told.find(c.says), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(base_ + "/real/node7.sock"));
  }
}

}  // namespace
