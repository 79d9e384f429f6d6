// User numbers, names, mailbox directory tests and the users.dat reader and rewriter,
// on real files in a temporary door directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/dos/dos.h"
#include "support/fixture.h"
#include "support/host_lock.h"
#include "support/run.h"
#include "userfile/answer_cfg.h"
#include "userfile/mailbox.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace {

using userfile::kRecordSize;

// Four digits are a minimum, not a limit: 10 is padded to "000A", while 0x10000 keeps its fifth
// digit and comes out as "10000".
TEST(HexText, DigitsAndPadding) {
  const struct {
    uint32_t value;
    const char* text;
  } rows[] = {{0, "0000"},    {1, "0001"},     {10, "000A"},       {255, "00FF"},
              {4096, "1000"}, {65535, "FFFF"}, {0x10000, "10000"}, {0xFFFFFFFF, "FFFFFFFF"}};
  for (const auto& row : rows) {
    // All rows share one expectation, so the trace tells which value failed.
    SCOPED_TRACE(row.value);
    EXPECT_EQ(userfile::HexText(row.value), row.text);
  }
  // The prefix is lower case and the digits are upper case, and both ends of the four-digit range
  // give eight characters.
  EXPECT_EQ(userfile::MailboxDirectory(65535), "answFFFF");
  EXPECT_EQ(userfile::MailboxDirectory(0), "answ0000");
}

// Length counts as well as letters: "John Smith " with its trailing space is another name than
// "John Smith", and two empty names are equal.
TEST(SameName, FoldsOnlyAsciiLetters) {
  const struct {
    const char* record;
    const char* caller;
    bool same;
  } rows[] = {
      {"JOHN SMITH", "John Smith", true},
      {"john smith", "JOHN SMITH", true},
      {"John", "John Smith", false},
      {"", "", true},
      {"", "John", false},
      {"John Smith ", "John Smith", false},
      {"J\x84RG", "J\x8ERG", false},  // accented letters are compared as they are
      {"O'BRIEN-X", "o'brien-x", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.record) + " / " + row.caller);
    EXPECT_EQ(userfile::SameName(row.record, row.caller), row.same);
  }
}

// Members are built in order of declaration and destroyed in reverse, so cwd can take dir.path()
// and is gone before dir is. Swapping the two lines would break both.
class MailboxTest : public ::testing::Test {
 protected:
  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
};

// One mailbox goes through four states: absent, empty, holding a sub-directory, holding a file.
// DirExists turns true at the second, HasFiles only at the last.
TEST_F(MailboxTest, DirectoryTestsCountOrdinaryFilesOnly) {
  EXPECT_FALSE(userfile::DirExists("answ0001"));
  EXPECT_FALSE(userfile::HasFiles("answ0001\\*.*"));

  dir.MakeMailbox(1);
  EXPECT_TRUE(userfile::DirExists("answ0001"));
  EXPECT_FALSE(userfile::HasFiles("answ0001\\*.*"));

  // A sub-directory is not mail, so HasFiles has to stay false here.
  dir.MakeDir("answ0001/SUB");
  EXPECT_TRUE(userfile::DirExists("answ0001"));
  EXPECT_FALSE(userfile::HasFiles("answ0001\\*.*"));

  dir.WriteFile("answ0001/PKT.SU1", "packet");
  EXPECT_TRUE(userfile::HasFiles("answ0001\\*.*"));
}

TEST_F(MailboxTest, HiddenAndSystemFilesAreNotPackets) {
  dir.MakeMailbox(2);
  dir.WriteFile("answ0002/HIDDEN.PKT", "h");
  dir.WriteFile("answ0002/SYSTEM.PKT", "s");
  // Without the attributes both files would be ordinary ones and HasFiles would rightly find them,
  // so the test is skipped where they can't be set.
  if (!dir.SetDosAttributes("answ0002/HIDDEN.PKT", platform::attr::kHidden) ||
      !dir.SetDosAttributes("answ0002/SYSTEM.PKT", platform::attr::kSystem)) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  // Find-first matches neither file and reports no more files, which DirExists still takes as
  // proof that the directory is there.
  EXPECT_TRUE(userfile::DirExists("answ0002"));
  EXPECT_FALSE(userfile::HasFiles("answ0002\\*.*"));
}

// Searching below a plain file must end with some other code than "no more files", or DirExists
// would take the file for an empty mailbox.
TEST_F(MailboxTest, AFileInPlaceOfTheDirectoryIsNoMailbox) {
  dir.WriteFile("answ0003", "not a directory");
  EXPECT_FALSE(userfile::DirExists("answ0003"));
  EXPECT_FALSE(userfile::HasFiles("answ0003\\*.*"));
}

// The directory is upper case on the host and is asked for once with "FF" and once with "ff"; both
// must reach it.
TEST_F(MailboxTest, HostSpellingDoesNotMatter) {
  dir.MakeDir("ANSW00FF");
  dir.WriteFile("ANSW00FF/Pkt.Su1", "x");
  EXPECT_TRUE(userfile::DirExists("answ00FF"));
  EXPECT_TRUE(userfile::HasFiles("answ00ff\\*.*"));
}

// MailboxListing is a shortcut for DirExists on each number, so the test first demands that both
// agree and then fixes single answers, in case both are wrong in the same way.
TEST_F(MailboxTest, OneListingAnswersAsEachLookUpWould) {
  dir.MakeMailbox(1);
  dir.WriteFile("answ0002", "a file, not a directory");
  dir.MakeDir("ANSW000A");      // spelt in upper case on the host
  dir.MakeDir("answ0003.OLD");  // another name altogether
  dir.MakeDir("answ00004");     // not a mailbox name of four digits
  dir.MakeMailbox(0xFFFF);
  dir.MakeDir("hidden");
  dir.MakeMailbox(5);
  // If the attribute can't be set, mailbox 5 stays an ordinary directory and the comparison in the
  // loop still holds; only the last check depends on it.
  const bool hidden = dir.SetDosAttributes("answ0005", platform::attr::kHidden);
  const userfile::MailboxListing listing;
  // Number 4 must not be satisfied by "answ00004", and 11 has no entry at all. 0x10000 and 0x10001
  // lie past the listing's table and take the look-up path in Has.
  for (const uint32_t number : {1u, 2u, 3u, 4u, 5u, 10u, 11u, 0xFFFFu, 0x10000u, 0x10001u}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(listing.Has(number), userfile::DirExists(userfile::MailboxDirectory(number)));
  }
  EXPECT_TRUE(listing.Has(1));
  EXPECT_TRUE(listing.Has(10));
  EXPECT_FALSE(listing.Has(2));
  EXPECT_FALSE(listing.Has(3));
  EXPECT_TRUE(listing.Has(0xFFFF));
  if (hidden) {
    EXPECT_TRUE(listing.Has(5));
  }
}

TEST_F(MailboxTest, ReaderNeverReadsATrailingPartAndCountsPositions) {
  // 130 records span three reads of the block reader; 100 stray bytes follow them.
  dir.WriteManyUsers(130, 0);
  // The third read gets records 129 and 130 plus the stray bytes (64 + 64 + 2), and those bytes
  // must not come back as a record 131.
  std::string bytes = dir.ReadFile("users.dat");
  bytes += std::string(100, '\x77');
  dir.WriteFile("users.dat", bytes);

  userfile::UserFile users;
  ASSERT_EQ(users.Open("users.dat", platform::openmode::kRead), platform::kDosOk);
  userfile::UserRecord record;
  uint32_t count = 0;
  while (users.ReadNext(record)) {
    ++count;
    // RecordsRead already includes the record just returned, so it equals the user number, counted
    // from 1.
    ASSERT_EQ(users.RecordsRead(), count);
    ASSERT_EQ(record.AccountName(), "User " + std::to_string(count));
    const auto expected = fixture::MakeRecord({"User " + std::to_string(count)}, count - 1);
    // The whole record is compared, not just the name, so a block boundary that shifted the data
    // by a few bytes would show up.
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), record.bytes().begin()));
  }
  EXPECT_EQ(count, 130u);
}

// The reader's first block is sized to the file at its opening: records another program
// adds afterwards (a new caller's, even one whose record was only half written then) are
// read all the same, in order, however far the file grows.
TEST_F(MailboxTest, ReaderTakesRecordsAddedAfterItsOpening) {
  const struct {
    uint32_t atOpen;
    std::size_t partBytes;  // of the next record, already there at the opening
    uint32_t added;
  } rows[] = {{0, 0, 3}, {2, 0, 80}, {2, 100, 1}, {63, 0, 5}, {64, 0, 70}, {130, 0, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.atOpen) + " + " + std::to_string(row.added));
    dir.WriteManyUsers(row.atOpen + row.added, 0);
    const std::string whole = dir.ReadFile("users.dat");
    dir.WriteFile("users.dat", whole.substr(0, row.atOpen * kRecordSize + row.partBytes));

    userfile::UserFile users;
    ASSERT_EQ(users.Open("users.dat", platform::openmode::kRead), platform::kDosOk);
    dir.WriteFile("users.dat", whole);  // in place: the reader's file grows
    userfile::UserRecord record;
    uint32_t count = 0;
    while (users.ReadNext(record)) {
      ++count;
      ASSERT_EQ(record.AccountName(), "User " + std::to_string(count));
    }
    EXPECT_EQ(count, row.atOpen + row.added);
  }
}

// With 70 records the reader fills its buffer twice, with 64 and then 6, so one rewrite falls in
// each block. The loop must still see each record once after them.
TEST_F(MailboxTest, RewriteChangesOneRecordAndReadingGoesOn) {
  dir.WriteManyUsers(70, 0);
  const std::string before = dir.ReadFile("users.dat");

  userfile::UserFile users;
  ASSERT_EQ(users.Open("users.dat", platform::openmode::kReadWrite), platform::kDosOk);
  userfile::UserRecord record;
  uint32_t count = 0;
  while (users.ReadNext(record)) {
    ++count;
    // Rewrite record 3 and record 66 (in the second block) as they are read.
    if (count == 3 || count == 66) {
      record.SetVacationMail(1);
      // WriteRecord takes an index from 0 while count starts at 1, so record 3 is written at index
      // 2.
      ASSERT_TRUE(users.WriteRecord(count - 1, record));
    }
  }
  EXPECT_EQ(count, 70u);
  ASSERT_EQ(users.Close(), platform::kDosOk);

  const std::string after = dir.ReadFile("users.dat");
  // Equal sizes are asserted first, because the loop below reads both strings at the same index.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Byte 106 of the records at index 2 and 65 is the vacation mail flag; no other byte of the
    // file may differ.
    const bool flag = i == 2 * kRecordSize + 106 || i == 65 * kRecordSize + 106;
    if (flag) {
      EXPECT_EQ(after[i], 1) << i;
    } else if (after[i] != before[i]) {
      FAIL() << "byte " << i << " changed";
    }
  }
}

// Another program (a second node, the BBS's user editor) holds record 2 while this one
// comes to change its flags, and writes the record before it lets go: what it wrote
// stays, and only the flag bytes change on top of it.
TEST_F(MailboxTest, UpdateWaitsForTheRecordAndKeepsAConcurrentWrite) {
  dir.WriteManyUsers(3, 0);
  userfile::UserFile users;
  ASSERT_EQ(users.Open("users.dat", platform::openmode::kReadWrite), platform::kDosOk);
  userfile::UserRecord record;
  // Reading to the end leaves the old copy of all three records in the buffer, so an update that
  // worked from the buffer instead of the disk would lose the other program's change.
  while (users.ReadNext(record)) {
  }
  // Offset and length are both one record, which covers exactly the second record, index 1.
  testsupport::HostLock other(dir.Host("users.dat"), kRecordSize, kRecordSize);
  ASSERT_TRUE(other.held());

  // The thread writes seen and outcome; they are read here only after the join, so they need no
  // lock of their own.
  userfile::UserRecord seen;
  auto outcome = userfile::UserFile::Update::kFailed;
  std::thread update([&] {
    outcome = users.UpdateRecord(1, seen, [](userfile::UserRecord& r) {
      r.SetVacationMail(1);
      r.SetDoorActivated(1);
      return true;
    });
  });
  // The write below has to fall while the update is waiting. If the thread had not got that far,
  // the test would pass without proving that it waits.
  ASSERT_TRUE(other.AwaitWaiter(nullptr, 30000));
  // The other program's write, made while it holds the record.
  std::string changed = dir.ReadFile("users.dat").substr(kRecordSize, kRecordSize);
  // The name is stored as a length byte followed by its characters, so 6 goes in front of
  // "Edited".
  changed[userfile::kAccountNameOffset] = 6;
  changed.replace(userfile::kAccountNameOffset + 1, 6, "Edited");
  // A byte away from the name and the flags shows that the rest of the record survives too.
  changed[3000] = 'E';
  // Writing through a descriptor of its own bypasses users and its buffer, as another program
  // would.
  const int fd = open(dir.Host("users.dat").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), kRecordSize),
            static_cast<ssize_t>(changed.size()));
  close(fd);
  other.Release();
  update.join();

  EXPECT_EQ(outcome, userfile::UserFile::Update::kWritten);
  EXPECT_EQ(seen.AccountName(), "Edited");
  // The expected record is the other program's version with just the two flags set on top.
  std::string expected = changed;
  expected[userfile::kVacationMailOffset] = 1;
  expected[userfile::kDoorActivatedOffset] = 1;
  EXPECT_EQ(dir.ReadFile("users.dat").substr(kRecordSize, kRecordSize), expected);
  // A change that finds nothing to do writes nothing; past the end nothing is written.
  EXPECT_EQ(users.UpdateRecord(0, seen, [](userfile::UserRecord&) { return false; }),
            userfile::UserFile::Update::kUnchanged);
  // Index 3 is one past the last of three records: the fresh read comes up short, so the change is
  // not called and the file does not grow.
  EXPECT_EQ(users.UpdateRecord(3, seen, [](userfile::UserRecord&) { return true; }),
            userfile::UserFile::Update::kFailed);
  EXPECT_EQ(dir.ReadFile("users.dat").size(), 3 * kRecordSize);
}

TEST_F(MailboxTest, AnswerConfigLinesAndCuts) {
  // Each way to end a line occurs: LF after the 70 letters, CR LF after the packet name, a bare CR
  // after "*P". The first two lines exceed their 64 and 8 characters, and the seventh must be left
  // unread.
  dir.WriteFile("answer.cfg", std::string(70, 'D') + "\nLONGPACKETNAME\r\nsz -X *P\rY\r\nZ\n" +
                                  "C:\\COPY\\\r\nignored\r\n");
  const userfile::AnswerConfig config = userfile::ReadAnswerConfig();
  EXPECT_EQ(config.PacketDir, std::string(64, 'D'));
  EXPECT_EQ(config.PacketName, "LONGPACK");
  EXPECT_EQ(config.XmodemCommand, "sz -X *P");
  EXPECT_EQ(config.YmodemCommand, "Y");
  EXPECT_EQ(config.ZmodemCommand, "Z");
  EXPECT_EQ(config.CopyDir, "C:\\COPY\\");

  // Lines the file does not reach stay empty, and a second call keeps nothing from the first.
  dir.WriteFile("answer.cfg", "C:\\OUT\\\r\n");
  const userfile::AnswerConfig shortConfig = userfile::ReadAnswerConfig();
  EXPECT_EQ(shortConfig.PacketDir, "C:\\OUT\\");
  EXPECT_EQ(shortConfig.PacketName, "");
  EXPECT_EQ(shortConfig.CopyDir, "");

  const userfile::AnswerConfig missing = userfile::ReadAnswerConfig("nothere.cfg");
  EXPECT_EQ(missing.PacketDir, "");
}

TEST_F(MailboxTest, AnswerConfigKeepsEachLineUpToItsCapacity) {
  // The three command templates and the copy directory hold 255 characters each.
  const std::size_t capacity[] = {64, 8, 255, 255, 255, 255};
  // The lines fit exactly, exceed their capacity by one, and exceed it by far.
  for (const std::size_t extra : {0, 1, 45}) {
    SCOPED_TRACE(extra);
    std::string text;
    for (int line = 0; line < 6; ++line) {
      std::string value(capacity[line] + extra, static_cast<char>('A' + line));
      // The mark catches a cut that is off by one either way. For the packet name with one extra
      // character, "BBBBBBBzB" must become "BBBBBBBz": a cut too early loses the z, one too late
      // leaves a B after it.
      value[capacity[line] - 1] = 'z';  // the last character kept
      text += value + "\r\n";
    }
    dir.WriteFile("answer.cfg", text);
    const userfile::AnswerConfig config = userfile::ReadAnswerConfig();
    const std::string* lines[] = {&config.PacketDir,     &config.PacketName,
                                  &config.XmodemCommand, &config.YmodemCommand,
                                  &config.ZmodemCommand, &config.CopyDir};
    for (int line = 0; line < 6; ++line) {
      SCOPED_TRACE(line + 1);
      // Each line has its own letter, so text that ran over into the next field would be noticed.
      std::string want(capacity[line], static_cast<char>('A' + line));
      want.back() = 'z';
      EXPECT_EQ(*lines[line], want);
    }
  }
}

}  // namespace
