// ansbatch and anssync run as the sysop runs them: the built programs in a door
// directory, checked byte for byte on answer.bat, users.dat and standard output.
#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/fixture.h"
#include "support/host_lock.h"
#include "support/run.h"
#include "tools/batch_builder.h"
#include "userfile/user_record.h"

namespace {

using fixture::DoorDir;

using fixture::User;
using userfile::kRecordSize;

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

TEST_F(AnsBatch, WritesThreeLinesPerUserWithVacationMailInFileOrder) {
  dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "sz *P", "", "", ""});
  std::vector<User> users(10);
  users[0] = {"Mary Jones", 1};
  users[1] = {"Off User", 0};
  users[2] = {"John Smith", 0x80};  // any non-zero value counts as on
  users[9] = {"Tenth", 0xFF};
  dir.WriteUsers(users);
  const std::string usersBefore = dir.ReadFile("users.dat");

  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  const std::string expected =
      "kivo /P=Mary_Jones /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ0001\r\n;\r\n"
      "kivo /P=John_Smith /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ0003\r\n;\r\n"
      "kivo /P=Tenth /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ000A\r\n;\r\n";
  EXPECT_EQ(dir.ReadFile("answer.bat"), expected);
  EXPECT_EQ(dir.ReadFile("users.dat"), usersBefore);

  // A second run gives the same file; it never appends.
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_EQ(dir.ReadFile("answer.bat"), expected);
}

TEST_F(AnsBatch, CutsConfigLinesAndToleratesMissingInput) {
  dir.WriteAnswerCfg({std::string(70, 'D'), "LONGPACKETNAME"});
  dir.WriteUsers({{"A", 1}});
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_EQ(dir.ReadFile("answer.bat"),
            "kivo /P=A /DA\r\nmove " + std::string(64, 'D') + "LONGPACK.* answ0001\r\n;\r\n");

  // Without answer.cfg the move lines still come out, with empty parts.
  DoorDir bare;
  bare.WriteUsers({{"A", 1}});
  EXPECT_EQ(fixture::Run("ansbatch", {}, bare.path()).exitCode, 0);
  EXPECT_EQ(bare.ReadFile("answer.bat"), "kivo /P=A /DA\r\nmove .* answ0001\r\n;\r\n");
}

TEST_F(AnsBatch, NoUsersFileGivesAnEmptyBatch) {
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.WriteFile("answer.bat", "old content\r\n");
  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(dir.Exists("answer.bat"));
  EXPECT_EQ(dir.ReadFile("answer.bat"), "");
}

TEST_F(AnsBatch, ReadOnlyUsersFileAndTrailingBytes) {
  dir.WriteUsers({{"Only", 1}});
  dir.WriteFile("users.dat", dir.ReadFile("users.dat") + std::string(kRecordSize - 1, '\x01'));
  chmod(dir.Host("users.dat").c_str(), 0444);
  EXPECT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  EXPECT_EQ(dir.ReadFile("answer.bat"), "kivo /P=Only /DA\r\nmove .* answ0001\r\n;\r\n");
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

TEST_F(AnsSync, UnusualUsersFilesEndQuietly) {
  // Missing users.dat.
  auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(dir.Exists("users.dat"));

  // Empty users.dat.
  dir.WriteFile("users.dat", "");
  result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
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
  // host's root: anssync ends at once, with nothing printed and nothing changed.
  dir.WriteUsers({{"Locked", 0}});
  dir.MakeMailbox(1);
  const std::string before = dir.ReadFile("users.dat");
  ASSERT_EQ(chmod(dir.Host("users.dat").c_str(), 0444), 0);
  const auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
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

TEST_F(AnsSync, NamesWithHighBytesArePrintedAsTheyAre) {
  dir.WriteUsers({{"J\x94rg M\x81ller", 0}});
  dir.MakeMailbox(1);
  EXPECT_EQ(fixture::Run("anssync", {}, dir.path()).out, "Updated J\x94rg M\x81ller\r\n");
}

// A name's control bytes would act on the sysop's terminal (title, clear screen).
TEST_F(AnsSync, ControlBytesInNamesAreShownInCaretForm) {
  dir.WriteUsers({{"Ev\x1b]0;owned\x07il\x1b[2J", 0}, {std::string("N\0ul\x1f\x7f\x80", 7), 0}});
  dir.MakeMailbox(1);
  dir.MakeMailbox(2);
  const auto result = fixture::Run("anssync", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Updated Ev^[]0;owned^Gil^[[2J\r\nUpdated N^@ul^_^?\x80\r\n");
}

// Users left out of answer.bat are named on standard error; standard output stays empty.
TEST_F(AnsBatch, SkippedUsersAreReportedOnStandardError) {
  dir.WriteAnswerCfg({"C:\\KIVO\\OUT\\", "PKT", "", "", "", ""});
  dir.WriteUsers({{"Joe\"Bob", 1},
                  {"Fine User", 1},
                  {"Evil > users.dat", 1},
                  {"Off\x1b[2J", 0},
                  {"Esc\x1b[2J|x", 1}});
  const auto result = fixture::Run("ansbatch", {}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.ReadFile("answer.bat"),
            "kivo /P=Fine_User /DA\r\nmove C:\\KIVO\\OUT\\PKT.* answ0002\r\n;\r\n");
  EXPECT_EQ(result.err,
            "Skipped user 1 (name unusable in a batch line): Joe\"Bob\r\n"
            "Skipped user 3 (name unusable in a batch line): Evil > users.dat\r\n"
            "Skipped user 5 (name unusable in a batch line): Esc^[[2J|x\r\n");
}

}  // namespace
