// COMMAND.COM where a multi-node BBS and long-running batch files meet it: a move of
// packets from another file system into a mailbox that a door may be listing at that
// moment, directories made for mail, and batch files that chain to other batch files
// (themselves among them) for thousands of passes on a small stack.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// Deep enough that a pass per stack frame would have run out long before the end.
constexpr const char* kSmallStackKb = "256";

struct Event {
  uint32_t mask = 0;
  std::string name;
};

std::vector<Event> ReadEvents(int fd) {
  std::vector<Event> events;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      events.push_back({e->mask, e->len > 0 ? std::string(e->name) : std::string()});
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return events;
}

// A packet moved from another file system never shows its own name half-copied: it is
// copied under a temporary name in the mailbox and renamed into place whole.
TEST(ShellHostile, MoveAcrossFileSystemsPutsEachPacketInPlaceWhole) {
  char source[] = "/dev/shm/DTXXXXXX";
  if (mkdtemp(source) == nullptr) GTEST_SKIP() << "no /dev/shm";
  fixture::DoorDir dir;
  struct stat a {};
  struct stat b {};
  if (stat(source, &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(source);
    GTEST_SKIP() << "/dev/shm is on the door directory's file system";
  }
  const std::string big(300000, 'p');
  for (const char* name : {"PKT.SU1", "PKT.MO2"}) {
    fixture::DoorDir(source).WriteFile(name, big + name);
  }
  dir.MakeMailbox(1, {{"PKT.MO2", 10}});  // an older packet of that name is replaced
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.Host("answ0001").c_str(), IN_CREATE | IN_MOVED_TO), 0);

  std::string line = "move C:";
  for (const char c : std::string(source)) line += c == '/' ? '\\' : c;
  line += "\\PKT.* answ0001";
  const fixture::RunResult r = fixture::Run("COMMAND.COM", {"/C", line}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;

  const std::vector<Event> events = ReadEvents(watch);
  close(watch);
  for (const char* name : {"PKT.SU1", "PKT.MO2"}) {
    SCOPED_TRACE(name);
    bool created = false;
    bool movedIn = false;
    for (const Event& e : events) {
      if (e.name != name) continue;
      created = created || (e.mask & IN_CREATE) != 0;
      movedIn = movedIn || (e.mask & IN_MOVED_TO) != 0;
    }
    EXPECT_FALSE(created) << "the packet was written under its own name";
    EXPECT_TRUE(movedIn);
    EXPECT_EQ(dir.ReadFile(std::string("answ0001/") + name), big + name);
    EXPECT_FALSE(fs::exists(std::string(source) + "/" + name));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.Host("answ0001"))) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"PKT.MO2", "PKT.SU1"}));
  fs::remove_all(source);
}

TEST(ShellHostile, MadeDirectoriesAreClosedToOthers) {
  fixture::DoorDir dir;
  const mode_t saved = umask(022);
  const fixture::RunResult r = fixture::Run("COMMAND.COM", {"/C", "md answ0002"}, dir.path());
  umask(saved);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(stat(dir.Host("answ0002").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Runs line through COMMAND.COM with a small stack.
fixture::RunResult OnSmallStack(const fixture::DoorDir& dir, const std::string& line) {
  return fixture::Run(
      "/bin/sh",
      {"-c", std::string("ulimit -s ") + kSmallStackKb + " && exec \"$0\" /C \"$1\"",
       fixture::BinPath("COMMAND.COM"), line},
      dir.path());
}

TEST(ShellHostile, AChainOfThousandsOfBatchFilesRunsInConstantStack) {
  fixture::DoorDir dir;
  constexpr int kFiles = 3000;
  for (int i = 1; i < kFiles; ++i) {
    dir.WriteFile("B" + std::to_string(i) + ".BAT", "@b" + std::to_string(i + 1) + " %1\r\n");
  }
  dir.WriteFile("B" + std::to_string(kFiles) + ".BAT", "@echo end of the chain: %0 %1\r\n");
  const fixture::RunResult r = OnSmallStack(dir, "b1 arg");
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "end of the chain: b3000 arg\r\n");
}

// A batch file that names itself loops as in DOS, pass after pass; a host program
// counts the passes and, at the last, gives the batch file another content.
TEST(ShellHostile, ABatchFileThatNamesItselfLoopsInConstantStack) {
  fixture::DoorDir dir;
  dir.WriteFile("LOOP.BAT", "@count.sh\r\n@loop\r\n");
  dir.WriteFile("count.sh",
                "#!/bin/sh\n"
                "n=$(( $(cat n.txt 2>/dev/null || echo 0) + 1 ))\n"
                "echo $n > n.txt\n"
                "[ $n -ge 600 ] && printf '@echo looped\\r\\n' > LOOP.BAT\n"
                "exit 0\n");
  fs::permissions(dir.Host("count.sh"), fs::perms::owner_all);
  const fixture::RunResult r = OnSmallStack(dir, "loop");
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "looped\r\n");
  EXPECT_EQ(dir.ReadFile("n.txt"), "600\n");
}

}  // namespace
