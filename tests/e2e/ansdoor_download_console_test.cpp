// What the sysop is told when the sysop's terminal is the door's console: the door run
// by hand in a detached 80 x 25 tmux pane (a private tmux server), local mode, a copy
// directory in answer.cfg that does not exist. The told line never lands amid the
// drawn screen; it is on the terminal, whole, once the door has given the terminal back.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/tmux_server.h"

namespace {

using testsupport::Shell;

constexpr auto kPaneDeadline = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr const char* kTold = "answer.cfg line 6 (copy directory): C:\\NO\\SUCH\\ does not exist";

class DownloadOnTheConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HasTmux()) GTEST_SKIP() << "tmux is not installed";
    if (access(fixture::BinPath("COMMAND.COM").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no COMMAND.COM in the build";
    }
    tmux_.Name("ans_dlcon");
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::DoorDir files(door_.host());
    files.WriteUsers({{"John Smith", 1, 1, 'z'}});
    std::vector<std::string> cfg = fixture::DefaultAnswerCfg();
    cfg.at(5) = "C:\\NO\\SUCH\\";
    files.WriteAnswerCfg(cfg);
    files.WriteDorinfo(fixture::Dorinfo{});  // COM0: local mode
    files.WriteExitInfo(fixture::ExitInfo{});
    files.WriteFile(files.MakeMailbox(1) + "/PKT.SU1", "packet");
  }

  void TearDown() override { tmux_.Kill(); }

  std::string Tmux(const std::string& args) const { return tmux_.Command(args); }

  // The door on the pane's terminal, then the shell writes its exit code and holds the
  // pane, so what the terminal shows stays until the server goes.
  void StartDoor() {
    bin_.Write("run.sh", testsupport::LocalDoorScript(door_.host(), program_, door_.dos(),
                                                      bin_.Host("exit"), "-u COMSPEC"));
    ASSERT_TRUE(tmux_.StartPane(bin_.Host("run.sh")));
  }

  void Type(const std::string& key) const { Shell(Tmux("send-keys -t door " + key)); }

  // The pane's text, wrapped rows joined.
  std::string Pane() const { return Shell(Tmux("capture-pane -p -J -t door")); }

  bool WaitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kPaneDeadline;
    while (Pane().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return true;
  }

  int WaitForExit() const {
    const auto deadline = std::chrono::steady_clock::now() + kPaneDeadline;
    while (std::chrono::steady_clock::now() <= deadline) {
      std::ifstream in(bin_.Host("exit"));
      int code = -1;
      if (in >> code) return code;
      std::this_thread::sleep_for(kPollInterval);
    }
    return -1;
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::TmuxServer tmux_;
  std::string program_;
};

TEST_F(DownloadOnTheConsole, ToldLineComesWholeAfterTheScreenNotIntoIt) {
  StartDoor();
  ASSERT_TRUE(WaitFor("Enter your Choice")) << Pane();
  Type("3");
  ASSERT_TRUE(WaitFor("uit :")) << Pane();
  Type("D");
  ASSERT_TRUE(WaitFor("Transfer Failed!")) << Pane();
  ASSERT_TRUE(WaitFor("Please Press a Key")) << Pane();
  EXPECT_EQ(Pane().find("ansdoor:"), std::string::npos) << "told into the screen:\n" << Pane();
  Type("Space");
  ASSERT_TRUE(WaitFor("Enter your Choice")) << Pane();
  Type("4");
  ASSERT_EQ(WaitForExit(), 0) << Pane();
  ASSERT_TRUE(WaitFor(kTold)) << Pane();
  // One line of its own, from its start to its end.
  std::istringstream rows(Pane());
  std::string row;
  std::string told;
  while (std::getline(rows, row)) {
    if (row.find(kTold) != std::string::npos) told = row.substr(0, row.find_last_not_of(' ') + 1);
  }
  EXPECT_EQ(told.rfind("ansdoor: " + door_.host() + "/answer.cfg line 6", 0), 0u) << told;
  EXPECT_TRUE(told.ends_with("does not exist: nothing is copied")) << told;
  EXPECT_TRUE(door_.Exists("answ0001/PKT.SU1"));
}

}  // namespace
