// ansbatch and anssync run as the sysop runs them: the built programs in a door
// directory, checked byte for byte on answer.bat, users.dat, standard output and error,
// and on a terminal where what the sysop sees depends on it.
#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/utf8_terminal.h"
#include "platform/dos/dos.h"
#include "support/fixture.h"
#include "support/host_lock.h"
#include "support/run.h"
#include "tools/batch_builder.h"
#include "tools/shown_text.h"
#include "userfile/user_record.h"

namespace {

using fixture::DoorDir;

using fixture::User;
using userfile::kRecordSize;

struct TerminalRun {
  int exitCode = -1;
  std::string shown;  // what the terminal received
};

// Runs a built program with standard output and error on a new pseudo-terminal (raw, so
// the bytes arrive as written) under a locale; bounded by a deadline.
TerminalRun RunOnTerminal(const std::string& program, const std::string& cwd,
                          const std::string& locale) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave = ptsname(master);
  const std::string path = fixture::BinPath(program);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    termios mode{};
    tcgetattr(tty, &mode);
    cfmakeraw(&mode);
    tcsetattr(tty, TCSANOW, &mode);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", locale.c_str(), 1);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  // The read ends with EIO once the program's end has closed the terminal.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.shown.append(buffer, static_cast<size_t>(n));
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(BatchLines, NamesAndNumbers) {
  const struct {
    const char* name;
    uint32_t number;
    const char* lines;
  } rows[] = {
      {"John Smith", 3, "kivo /P=John_Smith /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ0003\r\n;\r\n"},
      {" Two  Spaces ", 10,
       "kivo /P=_Two__Spaces_ /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ000A\r\n;\r\n"},
      {"100% Sure", 65535, "kivo /P=100%%_Sure /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answFFFF\r\n;\r\n"},
      // Past FFFFh no mailbox name exists; DOS would cut answ10000 to another user's.
      {"Late User", 65536, ""},
      {"J\x94rg", 1, "kivo /P=J\x94rg /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ0001\r\n;\r\n"},
      // A name that would redirect or pipe the packer's command line is left out.
      {"Evil > users.dat", 2, ""},
      {"a|del *.*", 2, ""},
      {"Line\r\nbreak", 2, ""},
      // A quote would run the packer's arguments together ("/P=Joe"Bob /DA" is one word).
      {"Joe\"Bob", 2, ""},
      // DEL is a control character like the others.
      {"Del\x7f"
       "ete",
       2, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tools::BatchLines(row.name, "C:\\KIVO\\OUT\\", "PKT", row.number), row.lines);
  }
}

class AnsBatch : public ::testing::Test {
 protected:
  DoorDir dir;
};

// The three lines of each user stand as they are, within guard lines in DOS 5 batch
// syntax: packets left in the outbound directory go to ANSWHOLD before the packer runs,
// the user is packed only when none is left and the mailbox exists, the move runs only
// into the mailbox, and what it did not take waits under the user's mailbox name.
TEST_F(AnsBatch, WritesThreeLinesPerUserWithVacationMailInFileOrder) {
  dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "sz *P", "", "", ""});
  std::vector<User> users(10);
  users[0] = {"Mary Jones", 1};
  users[1] = {"Off User", 0};
  users[2] = {"John Smith", 0x80};  // any non-zero value counts as on
  users[9] = {"Tenth", 0xFF};
  dir.WriteUsers(users);
  for (const uint32_t user : {1u, 2u, 3u, 10u}) dir.MakeMailbox(user);
  const std::string usersBefore = dir.ReadFile("users.dat");

  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const auto user = [](const std::string& name, const std::string& digits) {
    const std::string out = "C:\\KIVO\\OUT\\PKT.*";
    return "@IF EXIST ANSWHOLD\\NUL IF EXIST " + out + " MOVE " + out + " ANSWHOLD\r\n" +
           "@IF EXIST " + out + " GOTO ANSW" + digits + "\r\n" + "@IF NOT EXIST answ" + digits +
           "\\NUL GOTO ANSW" + digits + "\r\n" + "kivo /P=" + name + " /DA\r\n" +
           "@IF NOT EXIST answ" + digits + "\\NUL GOTO HOLD" + digits + "\r\n" + "move " + out +
           " answ" + digits + "\r\n" +
           ";\r\n"
           ":HOLD" +
           digits + "\r\n" + "@IF EXIST " + out + " IF NOT EXIST ANSWHOLD\\answ" + digits +
           "\\NUL MD ANSWHOLD\\answ" + digits + "\r\n" + "@IF EXIST ANSWHOLD\\answ" + digits +
           "\\NUL IF EXIST " + out + " MOVE " + out + " ANSWHOLD\\answ" + digits + "\r\n" +
           ":ANSW" + digits + "\r\n";
  };
  const std::string expected =
      "@IF NOT EXIST ANSWHOLD\\NUL MD ANSWHOLD\r\n" + user("Mary_Jones", "0001") +
      user("John_Smith", "0003") + user("Tenth", "000A") +
      "@IF EXIST ANSWHOLD\\NUL IF EXIST C:\\KIVO\\OUT\\PKT.* MOVE C:\\KIVO\\OUT\\PKT.* "
      "ANSWHOLD\r\n";
  EXPECT_EQ(dir.ReadFile("answer.bat"), expected);
  EXPECT_EQ(dir.ReadFile("users.dat"), usersBefore);

  // A second run gives the same file; it never appends.
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_EQ(dir.ReadFile("answer.bat"), expected);
}

// Where the packets lie cannot be asked with IF EXIST (a blank in the directory would
// make the rest of it a command): the lines stand, and no user is packed.
TEST_F(AnsBatch, APacketDirectoryWithABlankPacksNobody) {
  dir.WriteAnswerCfg({"C:\\MY OUT\\", "PKT"});
  dir.WriteUsers({{"Ann", 1}});
  dir.MakeMailbox(1);
  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(dir.ReadFile("answer.bat"),
            "@IF NOT EXIST ANSWHOLD\\NUL MD ANSWHOLD\r\n"
            "@GOTO ANSW0001\r\nkivo /P=Ann /DA\r\nmove C:\\MY OUT\\PKT.* answ0001\r\n;\r\n"
            ":ANSW0001\r\n");
}

TEST_F(AnsBatch, CutsConfigLinesAndToleratesMissingInput) {
  dir.WriteAnswerCfg({std::string(70, 'D'), "LONGPACKETNAME"});
  dir.WriteUsers({{"A", 1}});
  dir.MakeMailbox(1);
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_NE(dir.ReadFile("answer.bat")
                .find("\r\nkivo /P=A /DA\r\n@IF NOT EXIST answ0001\\NUL GOTO HOLD0001\r\nmove " +
                      std::string(64, 'D') + "LONGPACK.* answ0001\r\n;\r\n"),
            std::string::npos)
      << dir.ReadFile("answer.bat");

  // Without answer.cfg the move lines still come out, with empty parts.
  DoorDir bare;
  bare.WriteUsers({{"A", 1}});
  bare.MakeMailbox(1);
  EXPECT_EQ(fixture::Run("ansbatch", {}, bare.path()).exitCode, 0);
  EXPECT_NE(bare.ReadFile("answer.bat").find("\r\nmove .* answ0001\r\n;\r\n"), std::string::npos);
}

// Without users.dat nothing useful can be done: an empty answer.bat (no older one runs),
// the reason on standard error, and an exit code that stops "ansbatch && ...".
TEST_F(AnsBatch, NoUsersFileGivesAnEmptyBatchAndFails) {
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.WriteFile("answer.bat", "old content\r\n");
  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "ansbatch: " + dir.Host("users.dat") +
                            ": not found; run in the door directory, where the mail system's "
                            "users.dat lies\r\n");
  EXPECT_TRUE(dir.Exists("answer.bat"));
  EXPECT_EQ(dir.ReadFile("answer.bat"), "");
}

TEST_F(AnsBatch, ReadOnlyUsersFileAndTrailingBytes) {
  dir.WriteUsers({{"Only", 1}});
  dir.MakeMailbox(1);
  dir.WriteFile("users.dat", dir.ReadFile("users.dat") + std::string(kRecordSize - 1, '\x01'));
  chmod(dir.Host("users.dat").c_str(), 0444);
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_NE(dir.ReadFile("answer.bat").find("\r\nkivo /P=Only /DA\r\n"), std::string::npos);
}

// answer.cfg problems that keep answer.bat from finding the packets are named by both
// tools; the output and the exit code stay.
TEST(Tools, NameWhatIsWrongWithAnswerCfg) {
  const struct {
    const char* name;
    std::vector<std::string> lines;  // empty: no answer.cfg
    bool write;
    std::string told;  // after "<path>"
  } rows[] = {
      {"missing",
       {},
       false,
       ": not found; answer.bat needs its line 1 (the packer's output directory, ending with "
       "\\) and line 2 (the packet name)"},
      {"empty",
       {},
       true,
       " is empty; answer.bat needs its line 1 (the packer's output directory, ending with "
       "\\) and line 2 (the packet name)"},
      {"host path",
       {"/var/spool/out/", "PKT"},
       true,
       " line 1 is a host path (/var/spool/out/): a batch line reads /... as a switch; give "
       "its DOS form"},
      {"blank",
       {"C:\\MY OUT\\", "PKT"},
       true,
       " line 1 (C:\\MY OUT\\) holds a blank, which ends a word of a batch line: give the "
       "directory's DOS 8.3 form"},
      {"no backslash",
       {"C:\\KIVO\\OUT", "PKT"},
       true,
       " line 1 (C:\\KIVO\\OUT) does not end with \\: answer.bat looks for "
       "C:\\KIVO\\OUT<name>.*"},
      {"no packet name",
       {"C:\\KIVO\\OUT\\", ""},
       true,
       " line 2 (the packet name) is empty: answer.bat's moves find no packet"},
      {"empty line 1",
       {"", "PKT"},
       true,
       " line 1 is empty: answer.bat looks for the packets in the door directory"},
  };
  for (const auto& row : rows) {
    for (const std::string program : {"ansbatch", "anssync"}) {
      SCOPED_TRACE(std::string(row.name) + " " + program);
      DoorDir dir;
      if (row.write) dir.WriteFile("answer.cfg", "");
      if (!row.lines.empty()) dir.WriteAnswerCfg(row.lines);
      dir.WriteUsers({{"Ann", 1}});
      dir.MakeMailbox(1);
      const auto result = fixture::Run(program, {}, dir.path());
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind(program + ": " + dir.Host("answer.cfg") + row.told, 0), 0u)
          << result.err;
      EXPECT_TRUE(result.err.ends_with("\r\n")) << result.err;
      if (program == "ansbatch") {
        EXPECT_NE(dir.ReadFile("answer.bat").find("kivo /P=Ann /DA\r\n"), std::string::npos);
      }
    }
  }
  // A host path's message ends with the DOS form a batch line can carry.
  DoorDir dir;
  dir.MakeDir("OUT");
  dir.WriteAnswerCfg({dir.Host("OUT") + "/", "PKT"});
  dir.WriteUsers({});
  std::string dosForm;
  ASSERT_EQ(platform::dos::DosPathOf(dir.Host("OUT"), dosForm), platform::kDosOk);
  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_NE(result.err.find("; give its DOS form such as " + dosForm + "\\\r\n"), std::string::npos)
      << result.err;
}

class AnsSync : public ::testing::Test {
 protected:
  DoorDir dir;
};

TEST_F(AnsSync, SwitchesOnUsersWhoseMailboxExists) {
  std::vector<User> users(16);
  for (uint32_t i = 0; i < users.size(); ++i) users[i].name = "User " + std::to_string(i + 1);
  users[0] = {"John Smith", 0, 0};    // empty mailbox: switched on
  users[1] = {"Has Flag", 1, 1};      // on already, no mailbox: unchanged
  users[2] = {"No Mailbox", 0, 0};    // off, no mailbox: unchanged
  users[15] = {"Sixteenth", 0, 1};    // answ0010
  users[4] = {"File Not Dir", 0, 0};  // answ0005 is a file
  dir.WriteUsers(users);
  dir.MakeMailbox(1);
  dir.MakeMailbox(16, {{"PKT.SU1", 10}});
  dir.MakeMailbox(4);
  dir.WriteFile("answ0005", "x");
  const std::string before = dir.ReadFile("users.dat");

  const auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Updated John Smith\r\nUpdated User 4\r\nUpdated Sixteenth\r\n");

  const std::string after = dir.ReadFile("users.dat");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::size_t record = i / kRecordSize;
    const bool switched = (record == 0 || record == 3 || record == 15) &&
                          i % kRecordSize == userfile::kVacationMailOffset;
    if (switched) {
      EXPECT_EQ(after[i], 1) << "record " << record + 1;
    } else if (after[i] != before[i]) {
      FAIL() << "byte " << i << " of record " << record + 1 << " changed";
    }
  }

  // The second run finds nothing to do.
  const auto again = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(dir.ReadFile("users.dat"), after);
}

// Hundreds of records, changed a stretch at a time: every user with a mailbox and the
// flag off is switched on and reported in file order, across the stretches' edges.
TEST_F(AnsSync, SwitchesOnEveryMailboxUserOfALongFile) {
  std::vector<User> users(300);
  std::string expected;
  for (uint32_t i = 0; i < users.size(); ++i) {
    const uint32_t number = i + 1;
    const bool mailbox = number % 7 == 0 || number == 64 || number == 65 || number == 300;
    users[i] = {"U" + std::to_string(number), static_cast<uint8_t>(number % 21 == 0), 0};
    if (mailbox) dir.MakeMailbox(number);
    if (mailbox && number % 21 != 0) expected += "Updated U" + std::to_string(number) + "\r\n";
  }
  dir.WriteUsers(users);
  const auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expected);
  const std::string after = dir.ReadFile("users.dat");
  ASSERT_EQ(after.size(), users.size() * kRecordSize);
  for (uint32_t i = 0; i < users.size(); ++i) {
    const uint32_t number = i + 1;
    const bool on = number % 7 == 0 || number == 64 || number == 65 || number == 300;
    EXPECT_EQ(after[i * kRecordSize + userfile::kVacationMailOffset], on ? 1 : 0) << number;
  }
}

TEST_F(AnsSync, UnusualUsersFiles) {
  // Missing users.dat: named, and an exit code that says nothing was done.
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "anssync: " + dir.Host("users.dat") +
                            ": not found; run in the door directory, where the mail system's "
                            "users.dat lies\r\n");
  EXPECT_FALSE(dir.Exists("users.dat"));

  // Empty users.dat.
  dir.WriteFile("users.dat", "");
  result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.ReadFile("users.dat"), "");

  // A trailing part shorter than a record is neither read nor changed.
  dir.WriteUsers({{"Whole", 0}});
  dir.MakeMailbox(1);
  dir.MakeMailbox(2);
  const std::string tail(100, '\0');
  dir.WriteFile("users.dat", dir.ReadFile("users.dat") + tail);
  result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.out, "Updated Whole\r\n");
  EXPECT_EQ(dir.ReadFile("users.dat").substr(kRecordSize), tail);
}

TEST_F(AnsSync, ReadOnlyUsersFileIsLeftAlone) {
  // A read-only file does not open for reading and writing under DOS, not even for the
  // host's root: anssync ends at once, says why, and changes nothing.
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.WriteUsers({{"Locked", 0}});
  dir.MakeMailbox(1);
  const std::string before = dir.ReadFile("users.dat");
  ASSERT_EQ(chmod(dir.Host("users.dat").c_str(), 0444), 0);
  const auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "anssync: " + dir.Host("users.dat") +
                            ": access denied (read-only, a directory, a link or no "
                            "permission); it must open for reading and writing\r\n");
  EXPECT_TRUE(dir.ReadFile("users.dat") == before) << "users.dat changed";
}

// A door (or the BBS) holds record 2 and rewrites it while anssync comes to switch it on:
// anssync waits, reads it again and changes only the flag, so the other write stays.
TEST_F(AnsSync, WaitsForAHeldRecordAndKeepsWhatWasWrittenMeanwhile) {
  dir.WriteUsers({{"First", 0}, {"Second", 0}, {"Third", 0}});
  dir.MakeMailbox(1);
  dir.MakeMailbox(2);
  dir.MakeMailbox(3);
  testsupport::HostLock other(dir.Host("users.dat"), kRecordSize, kRecordSize);
  ASSERT_TRUE(other.held());
  std::atomic<bool> ended{false};
  fixture::RunResult result;
  std::thread sync([&] {
    result = fixture::Run("anssync", {}, dir.path());
    ended = true;
  });
  const bool waited = other.AwaitWaiter([&] { return ended.load(); }, 30000);
  std::string changed = dir.ReadFile("users.dat").substr(kRecordSize, kRecordSize);
  changed[userfile::kAccountNameOffset] = 7;
  changed.replace(userfile::kAccountNameOffset + 1, 7, "Renamed");
  changed[userfile::kDoorActivatedOffset] = 1;
  changed[5000] = 'R';
  const int fd = open(dir.Host("users.dat").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), kRecordSize),
            static_cast<ssize_t>(changed.size()));
  close(fd);
  other.Release();
  sync.join();
  EXPECT_TRUE(waited) << "anssync did not wait for the held record";

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Updated First\r\nUpdated Renamed\r\nUpdated Third\r\n");
  std::string expected = changed;
  expected[userfile::kVacationMailOffset] = 1;
  EXPECT_EQ(dir.ReadFile("users.dat").substr(kRecordSize, kRecordSize), expected);
}

// Into a pipe or a file bytes 80h-9Fh are written as escapes (9Bh is CSI on an 8-bit
// terminal); A0h-FFh stay as they are.
TEST_F(AnsSync, HighBytesOfNamesInAPipe) {
  dir.WriteUsers(
      {{"J\x94rg M\x81ller \x9b"
        "2J \xe1\xff",
        0}});
  dir.MakeMailbox(1);
  EXPECT_EQ(fixture::Run("anssync", {}, dir.path()).out,
            "Updated J\\x94rg M\\x81ller \\x9B2J \xe1\xff\r\n");
}

// A name's control bytes would act on the sysop's terminal (title, clear screen).
TEST_F(AnsSync, ControlBytesInNamesAreShownInCaretForm) {
  dir.WriteUsers({{"Ev\x1b]0;owned\x07il\x1b[2J", 0}, {std::string("N\0ul\x1f\x7f\x80", 7), 0}});
  dir.MakeMailbox(1);
  dir.MakeMailbox(2);
  const auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Updated Ev^[]0;owned^Gil^[[2J\r\nUpdated N^@ul^_^?\\x80\r\n");
}

TEST(ShownText, TerminalAndElsewhere) {
  const struct {
    std::string text;
    const char* onTerminal;
    const char* elsewhere;
  } rows[] = {
      {"Plain Name", "Plain Name", "Plain Name"},
      {"M\x81ller", "M\xc3\xbcller", "M\\x81ller"},
      {"\x9b"
       "2J\x80\x9f\xa0\xe1\xff",
       "\xc2\xa2"
       "2J\xc3\x87\xc6\x92\xc3\xa1\xc3\x9f\xc2\xa0",
       "\\x9B2J\\x80\\x9F\xa0\xe1\xff"},
      {std::string("\x1b\x7f\0", 3), "^[^?^@", "^[^?^@"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.elsewhere);
    EXPECT_EQ(tools::ShownText(row.text, tools::ShownOn::kUtf8Terminal), row.onTerminal);
    EXPECT_EQ(tools::ShownText(row.text, tools::ShownOn::kOther), row.elsewhere);
  }
}

TEST(ShownText, LocaleNames) {
  for (const char* name : {"C.UTF-8", "de_DE.UTF-8", "en_US.utf8", "sv_SE.UTF-8@euro", "UTF-8"}) {
    EXPECT_TRUE(platform::LocaleIsUtf8(name)) << name;
  }
  for (const char* name : {"C", "POSIX", "de_DE.ISO-8859-1", "en_US", ""}) {
    EXPECT_FALSE(platform::LocaleIsUtf8(name)) << name;
  }
}

// Run on a pseudo-terminal as a sysop runs it by hand: under a UTF-8 locale the names
// read as their characters; under another locale the terminal gets the escapes.
TEST_F(AnsSync, NamesOnTheSysopsTerminal) {
  const struct {
    const char* locale;  // LANG; LC_ALL and LC_CTYPE unset
    const char* shown;
  } rows[] = {
      {"de_DE.UTF-8", "Updated J\xc3\xb6rg M\xc3\xbcller\r\n"},
      {"C", "Updated J\\x94rg M\\x81ller\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locale);
    DoorDir door;
    door.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    door.WriteUsers({{"J\x94rg M\x81ller", 0}});
    door.MakeMailbox(1);
    const TerminalRun run = RunOnTerminal("anssync", door.path(), row.locale);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.shown, row.shown);
  }
}

// Users left out of answer.bat are named on standard error; standard output stays empty.
TEST_F(AnsBatch, SkippedUsersAreReportedOnStandardError) {
  dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "", "", "", ""});
  dir.WriteUsers({{"Joe\"Bob", 1},
                  {"Fine User", 1},
                  {"Evil > users.dat", 1},
                  {"Off\x1b[2J", 0},
                  {"Esc\x1b[2J|x", 1},
                  {"No Mailbox \x9b", 1},
                  {"Del\x7f", 1}});
  for (uint32_t user = 1; user <= 7; ++user) {
    if (user != 6) dir.MakeMailbox(user);
  }
  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  const std::string batch = dir.ReadFile("answer.bat");
  EXPECT_NE(batch.find("\r\nkivo /P=Fine_User /DA\r\n"), std::string::npos);
  EXPECT_EQ(batch.find("kivo", batch.find("kivo") + 1), std::string::npos) << batch;
  EXPECT_EQ(result.err,
            "Skipped user 1 (name unusable in a batch line): Joe\"Bob\r\n"
            "Skipped user 3 (name unusable in a batch line): Evil > users.dat\r\n"
            "Skipped user 5 (name unusable in a batch line): Esc^[[2J|x\r\n"
            "Skipped user 6 (no mailbox directory answ0006): No Mailbox \\x9B\r\n"
            "Skipped user 7 (name unusable in a batch line): Del^?\r\n");
}

// Two links planted in answer.bat's name, differing only in letter case: neither is
// written through, both stay as they were, and ansbatch says why and fails.
TEST_F(AnsBatch, RefusesEveryLinkInAnswerBatsName) {
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.WriteUsers({{"Ann", 1}});
  dir.MakeMailbox(1);
  DoorDir outside;
  outside.WriteFile("kept", "not the batch");
  const struct {
    std::vector<std::pair<std::string, std::string>> links;  // name -> target
    std::string refused;
  } rows[] = {
      {{{"answer.bat", outside.Host("first")}, {"ANSWER.BAT", outside.Host("second")}},
       "ANSWER.BAT"},
      {{{"Answer.Bat", outside.Host("kept")}}, "Answer.Bat"},
      {{{"answer.bat", outside.Host("kept")}}, "answer.bat"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refused);
    for (const auto& [name, target] : row.links) {
      ASSERT_EQ(symlink(target.c_str(), dir.Host(name).c_str()), 0);
    }
    const auto result = fixture::Run("ansbatch", {}, dir.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("ansbatch: " + dir.path() + "/"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" is a symbolic link: answer.bat is written only as a file of "
                              "its own; remove the link\r\n"),
              std::string::npos)
        << result.err;
    for (const auto& [name, target] : row.links) {
      char read[4096] = {};
      EXPECT_EQ(readlink(dir.Host(name).c_str(), read, sizeof read - 1),
                static_cast<ssize_t>(target.size()));
      EXPECT_EQ(std::string(read), target);
      unlink(dir.Host(name).c_str());
    }
    EXPECT_FALSE(outside.Exists("first"));
    EXPECT_FALSE(outside.Exists("second"));
    EXPECT_EQ(outside.ReadFile("kept"), "not the batch");
  }
  // A stale file in another spelling is replaced: one answer.bat, the new one.
  dir.WriteFile("ANSWER.BAT", "stale\r\n");
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_FALSE(dir.Exists("ANSWER.BAT"));
  EXPECT_NE(dir.ReadFile("answer.bat").find("kivo /P=Ann /DA\r\n"), std::string::npos);
}

// Links swapped in and out of answer.bat's names while ansbatch puts the batch in place
// (a bounded race): the outside file is never written, and a run that cannot put the
// batch in place says so and fails.
TEST_F(AnsBatch, ALinkSwappedInMeanwhileIsNeverWrittenThrough) {
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.WriteUsers({{"Ann", 1}});
  dir.MakeMailbox(1);
  DoorDir outside;
  const std::string target = outside.Host("written");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string names[] = {dir.Host("answer.bat"), dir.Host("ANSWER.BAT")};
    for (unsigned i = 0; !stop; ++i) {
      const std::string& name = names[i % 2];
      symlink(target.c_str(), name.c_str());
      unlink(name.c_str());
    }
  });
  int placed = 0;
  for (int run = 0; run < 100; ++run) {
    const auto result = fixture::Run("ansbatch", {}, dir.path());
    if (result.exitCode == 0) {
      ++placed;
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find("ansbatch: "), std::string::npos) << result.err;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(outside.Exists("written"));
  EXPECT_GT(placed, 0);
}

}  // namespace
