// The DOS view's cached directory listings: whatever changes a directory (another
// process, a forked child using the DOS view itself, a rename further up the path, a
// change within the same clock tick) is seen by the next lookup.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "dos_fixture.h"
#include "platform/dos/dos.h"

namespace {

using namespace platform;
using dostest::ScratchDrive;

class DosCache : public ScratchDrive {};

std::set<std::string> Names(const std::string& pattern, uint8_t mask = 0x10) {
  std::set<std::string> names;
  DosFindData dta;
  for (uint16_t rc = dos::FindFirst(pattern, mask, dta); rc == kDosOk; rc = dos::FindNext(dta)) {
    names.insert(dta.name);
  }
  return names;
}

bool DirExists(const std::string& dir) {
  DosFindData dta;
  uint16_t rc = dos::FindFirst(dir + "\\*.*", attr::kArchive, dta);
  return rc == kDosOk || rc == kDosNoMoreFiles;
}

std::string ReadAll(const std::string& path) {
  DosHandle h = 0;
  if (dos::Open(path, openmode::kRead, h) != kDosOk) return "<open failed>";
  std::string out(64, '\0');
  uint32_t done = 0;
  dos::Read(h, out.data(), static_cast<uint32_t>(out.size()), done);
  dos::Close(h);
  out.resize(done);
  return out;
}

// Runs body in a forked child and waits for it; the child's exit code is body's.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DosCache, ChangesByAnotherProcessAreSeenAtOnce) {
  // Enough entries that the directory's listing is cached and answers the lookups.
  for (int i = 0; i < 100; ++i) MakeDir("answ" + std::to_string(1000 + i));
  EXPECT_FALSE(DirExists("T:\\ANSW0001"));
  EXPECT_TRUE(DirExists("T:\\ANSW1000"));
  ASSERT_EQ(InChild([this] {
              std::filesystem::create_directory(Host("answ0001"));
              std::filesystem::remove(Host("answ1000"));
              return 0;
            }),
            0);
  EXPECT_TRUE(DirExists("T:\\ANSW0001"));
  EXPECT_FALSE(DirExists("T:\\ANSW1000"));
  // A file where a directory was is no directory.
  ASSERT_EQ(InChild([this] {
              std::filesystem::remove(Host("answ0001"));
              MakeFile("answ0001");
              return 0;
            }),
            0);
  EXPECT_FALSE(DirExists("T:\\ANSW0001"));
}

TEST_F(DosCache, AForkedChildUsingTheDosViewLeavesTheParentCurrent) {
  EXPECT_FALSE(DirExists("T:\\KID"));
  // The child creates one directory itself and sees another made by the host, after
  // which the parent must still learn of both.
  ASSERT_EQ(InChild([this] {
              if (dos::MakeDirectory("T:\\KID") != kDosOk) return 1;
              std::filesystem::create_directory(Host("Host"));
              return DirExists("T:\\HOST") ? 0 : 2;
            }),
            0);
  EXPECT_TRUE(DirExists("T:\\KID"));
  EXPECT_TRUE(DirExists("T:\\HOST"));
  EXPECT_EQ(Names("T:\\*.*"), (std::set<std::string>{"HOST", "KID"}));
}

TEST_F(DosCache, ChangesWithinOneClockTickAreSeen) {
  // Create and remove in quick succession: the directory's mtime may not move between
  // two of these steps, the answer must.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MakeFile("tick.txt", std::to_string(round));
    EXPECT_EQ(ReadAll("T:\\TICK.TXT"), std::to_string(round));
    std::filesystem::remove(Host("tick.txt"));
    EXPECT_EQ(Names("T:\\*.*", 0x20), std::set<std::string>{});
    MakeDir("Tick");
    EXPECT_TRUE(DirExists("T:\\TICK"));
    std::filesystem::remove(Host("Tick"));
    EXPECT_FALSE(DirExists("T:\\TICK"));
  }
}

TEST_F(DosCache, ASharedScratchDirectoryIsCheckedByItsTimesYetSeesChangesWithinOneTick) {
  // World-writable and sticky, as /tmp: its listing is not watched.
  MakeDir("Scratch");
  ASSERT_EQ(chmod(Host("Scratch").c_str(), 01777), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MakeFile("Scratch/tick.txt", std::to_string(round));
    EXPECT_EQ(ReadAll("T:\\SCRATCH\\TICK.TXT"), std::to_string(round));
    std::filesystem::remove(Host("Scratch/tick.txt"));
    EXPECT_EQ(Names("T:\\SCRATCH\\*.*", 0x20), std::set<std::string>{});
    MakeDir("Scratch/Tick");
    EXPECT_TRUE(DirExists("T:\\SCRATCH\\TICK"));
    std::filesystem::remove(Host("Scratch/Tick"));
    EXPECT_FALSE(DirExists("T:\\SCRATCH\\TICK"));
  }
  // A rename of the scratch directory is seen below it too.
  MakeDir("Scratch/Inner");
  MakeFile("Scratch/Inner/a.txt", "old");
  EXPECT_EQ(ReadAll("T:\\SCRATCH\\INNER\\A.TXT"), "old");
  std::filesystem::rename(Host("Scratch"), Host("Moved"));
  MakeDir("Scratch/Inner");
  EXPECT_EQ(Names("T:\\SCRATCH\\INNER\\*.*", 0x20), std::set<std::string>{});
  EXPECT_EQ(ReadAll("T:\\MOVED\\INNER\\A.TXT"), "old");
}

// Waits (at most a second) until the clock the kernel stamps file times from has moved
// past dir's last change, so that what is read of dir now is kept by the DOS view.
bool UntilTheFileClockMovesOn(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  const auto ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  const long long last = std::max(ns(st.st_mtim), ns(st.st_ctim));
  for (int i = 0; i < 1000; ++i) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (ns(now) >
        last + (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? 2'000'000'000LL : 0)) {
      return true;
    }
    const timespec step{0, 1'000'000};
    nanosleep(&step, nullptr);
  }
  return false;
}

// A shared scratch directory (as /tmp) on the way to a door directory: it is read for
// the one name asked for, and answers exactly as its listing would.
TEST_F(DosCache, AWalkThroughASharedScratchDirectoryAnswersAsItsListingWould) {
  MakeDir("Scratch");
  ASSERT_EQ(chmod(Host("Scratch").c_str(), 01777), 0);
  for (int i = 0; i < 40; ++i) MakeFile("Scratch/Cc" + std::to_string(i) + ".Tmp", "x");
  MakeDir("Scratch/bdXq9Z/door0");
  MakeFile("Scratch/bdXq9Z/door0/DORINFO1.DEF", "drop");
  MakeFile("Scratch/\xC3\xBCmlaut.txt", "u");  // ümlaut.txt: ü is CP437 81h, Ü 9Ah
  for (const char* dir : {"NODE", "Node", "node"}) {
    MakeDir(std::string("Scratch/") + dir);
    MakeFile(std::string("Scratch/") + dir + "/WHO.TXT", dir);
  }
  struct Row {
    const char* path;
    const char* content;
  };
  const Row rows[] = {
      {"T:\\SCRATCH\\BDXQ9Z\\DOOR0\\DORINFO1.DEF", "drop"},
      {"T:\\scratch\\bdxq9z\\door0\\dorinfo1.def", "drop"},
      {"T:\\SCRATCH\\\x9AMLAUT.TXT", "u"},
      {"T:\\SCRATCH\\Node\\WHO.TXT", "Node"},  // spelled exactly as a host name
      {"T:\\SCRATCH\\node\\WHO.TXT", "node"},
      {"T:\\SCRATCH\\nODE\\WHO.TXT", "NODE"},  // no exact match: the first in byte order
      {"T:\\SCRATCH\\CC7.TMP", "x"},
      {"T:\\SCRATCH\\NONE\\WHO.TXT", "<open failed>"},
  };
  for (int pass = 0; pass < 2; ++pass) {  // before and after answers are kept
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.path) + " pass " + std::to_string(pass));
      EXPECT_EQ(ReadAll(row.path), row.content);
    }
  }
  std::string host;
  ASSERT_EQ(dos::HostPath("T:\\SCRATCH\\BDXQ9Z\\DOOR0\\DORINFO1.DEF", host), kDosOk);
  EXPECT_EQ(host, Host("Scratch/bdXq9Z/door0/DORINFO1.DEF"));
  // With the first spelling gone, the next one in byte order stands for the name.
  std::filesystem::remove_all(Host("Scratch/NODE"));
  EXPECT_EQ(ReadAll("T:\\SCRATCH\\nODE\\WHO.TXT"), "Node");
  // A spelling that comes first, made at once after a lookup, answers the next one:
  // within the same tick of the file system's clock, and after a lookup whose answer
  // was kept (the directory's last change a tick old).
  for (int round = 0; round < 20; ++round) {
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (kept ? " kept" : " within a tick"));
      MakeDir("Scratch/Zz");
      MakeFile("Scratch/Zz/WHO.TXT", "Zz");
      if (kept) {
        ASSERT_TRUE(UntilTheFileClockMovesOn(Host("Scratch")));
      }
      EXPECT_EQ(ReadAll("T:\\SCRATCH\\zZ\\WHO.TXT"), "Zz");
      MakeDir("Scratch/ZZ");
      MakeFile("Scratch/ZZ/WHO.TXT", "ZZ");
      EXPECT_EQ(ReadAll("T:\\SCRATCH\\zZ\\WHO.TXT"), "ZZ");
      std::filesystem::remove_all(Host("Scratch/ZZ"));
      EXPECT_EQ(ReadAll("T:\\SCRATCH\\zZ\\WHO.TXT"), "Zz");
      std::filesystem::remove_all(Host("Scratch/Zz"));
      EXPECT_EQ(ReadAll("T:\\SCRATCH\\zZ\\WHO.TXT"), "<open failed>");
    }
  }
}

TEST_F(DosCache, ARenameFurtherUpThePathIsSeen) {
  MakeDir("Outer/Inner");
  MakeFile("Outer/Inner/a.txt", "old");
  EXPECT_EQ(ReadAll("T:\\OUTER\\INNER\\A.TXT"), "old");
  EXPECT_EQ(Names("T:\\OUTER\\INNER\\*.*", 0x20), std::set<std::string>{"A.TXT"});
  // The path now leads to another directory with other contents.
  std::filesystem::rename(Host("Outer"), Host("Moved"));
  MakeDir("Outer/Inner");
  MakeFile("Outer/Inner/b.txt", "new");
  EXPECT_EQ(Names("T:\\OUTER\\INNER\\*.*", 0x20), std::set<std::string>{"B.TXT"});
  EXPECT_EQ(ReadAll("T:\\OUTER\\INNER\\B.TXT"), "new");
  EXPECT_EQ(ReadAll("T:\\MOVED\\INNER\\A.TXT"), "old");
}

TEST_F(DosCache, NamesThatFoldAlikeAnswerByExactSpellingThenByteOrder) {
  MakeFile("FOO.TXT", "upper");
  MakeFile("Foo.txt", "mixed");
  struct Row {
    const char* path;
    const char* content;
  };
  const Row rows[] = {
      {"T:\\Foo.txt", "mixed"},  // spelled exactly as a host name
      {"T:\\FOO.TXT", "upper"},
      {"T:\\foo.txt", "upper"},  // no exact match: the first in byte order
  };
  for (int pass = 0; pass < 2; ++pass) {  // before and after the listing is cached
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.path) + " pass " + std::to_string(pass));
      EXPECT_EQ(ReadAll(row.path), row.content);
    }
  }
  EXPECT_EQ(Names("T:\\*.*", 0x20), std::set<std::string>{"FOO.TXT"});
  // With the first spelling gone, the other one stands for the name.
  std::filesystem::remove(Host("FOO.TXT"));
  EXPECT_EQ(ReadAll("T:\\foo.txt"), "mixed");
  EXPECT_EQ(dos::Delete("T:\\FOO.TXT"), kDosOk);
  EXPECT_EQ(Names("T:\\*.*", 0x20), std::set<std::string>{});
  EXPECT_FALSE(Exists("Foo.txt"));
}

TEST_F(DosCache, OwnChangesInALargeDirectoryStayListed) {
  for (int i = 0; i < 100; ++i) MakeFile("f" + std::to_string(i) + ".dat");
  EXPECT_EQ(Names("T:\\*.DAT", 0x20).size(), 100u);
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\NEW.DAT", 0, h), kDosOk);
  dos::Close(h);
  ASSERT_EQ(dos::Delete("T:\\F7.DAT"), kDosOk);
  ASSERT_EQ(dos::Rename("T:\\F8.DAT", "T:\\R8.DAT"), kDosOk);
  std::set<std::string> names = Names("T:\\*.DAT", 0x20);
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(names.count("NEW.DAT"), 1u);
  EXPECT_EQ(names.count("R8.DAT"), 1u);
  EXPECT_EQ(names.count("F7.DAT"), 0u);
  EXPECT_EQ(names.count("F8.DAT"), 0u);
}

TEST_F(DosCache, NoDescriptorOfTheCacheReachesAChildProgram) {
  for (int i = 0; i < 100; ++i) MakeDir("d" + std::to_string(i));
  EXPECT_FALSE(DirExists("T:\\NONE"));
  EXPECT_FALSE(DirExists("T:\\NOTHING"));  // a second name builds and watches the listing
  int inotifyFds = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.find("inotify") == std::string::npos) continue;
    ++inotifyFds;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
  }
  EXPECT_GE(inotifyFds, 1);
}

}  // namespace
