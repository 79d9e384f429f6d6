// The caller's record in users.dat: lookup by name, auto-activation and the rewrite of
// that one record, on real files.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "support/fixture.h"
#include "support/run.h"
#include "userfile/mailbox.h"
#include "userfile/user_record.h"

namespace {

using fixture::User;
using userfile::kRecordSize;

class UserLookup : public consolescript::ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    kit::Session().LocalMode = true;
    kit::Session().UserName = "John Smith";
    door::ResetDoor();
  }
  void TearDown() override {
    door::ResetDoor();
    ScriptedSession::TearDown();
  }

  // Every byte of users.dat equal to before except the listed (offset, value) pairs.
  void ExpectOnlyChanged(const std::string& before,
                         const std::vector<std::pair<std::size_t, char>>& changes) {
    const std::string after = dir.ReadFile("users.dat");
    ASSERT_EQ(after.size(), before.size());
    std::string expected = before;
    for (const auto& [offset, value] : changes) expected[offset] = value;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] != expected[i]) FAIL() << "byte " << i << " of record " << i / kRecordSize + 1;
    }
  }

  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
};

TEST_F(UserLookup, TheLastRecordWithTheCallersNameIsUsedAndOnlyItIsRewritten) {
  dir.WriteUsers({{"JOHN SMITH", 1, 1, 'Z'}, {"John", 0}, {"john smith", 0, 0, 'x'}, {"Other", 0}});
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  const std::string before = dir.ReadFile("users.dat");

  door::FindUser();
  door::CallerState& caller = door::Caller();
  ASSERT_TRUE(caller.UserFound);
  EXPECT_EQ(caller.UserNumber, 3u);
  EXPECT_EQ(caller.Record.AccountName(), "john smith");
  EXPECT_EQ(caller.Record.ProtocolLetter(), 'x');
  EXPECT_EQ(caller.Config.ZmodemCommand, "anssend /Z <COM*P >COM*P");
  ExpectOnlyChanged(before, {});  // no mailbox: nothing written

  caller.Record.SetVacationMail(1);
  caller.Record.SetDoorActivated(1);
  ASSERT_TRUE(door::SaveUser());
  door::CloseUsers();
  ExpectOnlyChanged(before, {{2 * kRecordSize + 97, 1}, {2 * kRecordSize + 106, 1}});
}

TEST_F(UserLookup, AnExistingMailboxSwitchesVacationMailOnAtOnce) {
  dir.WriteUsers({{"Other", 0}, {"John Smith", 0, 0}});
  dir.MakeMailbox(2);  // empty, and that is enough
  const std::string before = dir.ReadFile("users.dat");
  door::FindUser();
  EXPECT_EQ(door::Caller().Record.VacationMail(), 1);
  EXPECT_EQ(door::Caller().Record.DoorActivated(), 0);
  door::CloseUsers();
  ExpectOnlyChanged(before, {{kRecordSize + 106, 1}});
}

// Another node (or the BBS) wrote the caller's record after the door read it: the door's
// rewrite keeps those bytes, and a DoorActivated set meanwhile stays set.
TEST_F(UserLookup, SaveKeepsWhatWasWrittenSinceTheRecordWasRead) {
  dir.WriteUsers({{"Other", 0}, {"John Smith", 1, 0}});
  door::FindUser();
  ASSERT_TRUE(door::Caller().UserFound);
  std::string now = dir.ReadFile("users.dat");
  now[kRecordSize + 97] = 1;
  now[kRecordSize + 4000] = 'N';
  now[kRecordSize + 69] = 'Y';
  dir.WriteFile("users.dat", now);

  door::Caller().Record.SetVacationMail(0);
  ASSERT_TRUE(door::SaveUser());
  door::CloseUsers();
  ExpectOnlyChanged(now, {{kRecordSize + 106, 0}});
  EXPECT_EQ(door::Caller().Record.ProtocolLetter(), 'Y');  // the copy is the record as now
}

TEST_F(UserLookup, NameMatchingEdgeCases) {
  const struct {
    const char* record;
    const char* caller;
    bool found;
  } rows[] = {{"JOHN SMITH", "John Smith", true},
              {"John", "John Smith", false},
              {"", "", true},
              {"", "John Smith", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.record) + " / " + row.caller);
    door::ResetDoor();
    kit::Session().UserName = row.caller;
    dir.WriteUsers({{row.record, 0}});
    door::FindUser();
    EXPECT_EQ(door::Caller().UserFound, row.found);
    EXPECT_EQ(door::Caller().UserNumber, row.found ? 1u : 0u);
  }
}

TEST_F(UserLookup, MissingUsersFileMeansNotFoundAndCreatesNothing) {
  dir.WriteAnswerCfg({"", "", "rz", "", "", "C:\\TMP"});
  door::FindUser();
  EXPECT_FALSE(door::Caller().UserFound);
  EXPECT_FALSE(dir.Exists("users.dat"));
  EXPECT_EQ(door::Caller().Config.XmodemCommand, "rz");  // answer.cfg is read all the same
  EXPECT_EQ(door::Caller().Config.CopyDir, "C:\\TMP");
  EXPECT_FALSE(door::SaveUser());
  door::CloseUsers();  // nothing open: nothing to fail
}

TEST_F(UserLookup, UsersPastNumber65535KeepTheirOwnRecordAndMailbox) {
  // A sparse users.dat of 65,537 records whose last one is the caller.
  const auto record = fixture::MakeRecord({"John Smith", 0}, 65536);
  const int fd = open(dir.Host("users.dat").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, record.data(), record.size(), off_t{65536} * kRecordSize),
            static_cast<ssize_t>(kRecordSize));
  close(fd);
  door::FindUser();
  ASSERT_TRUE(door::Caller().UserFound);
  EXPECT_EQ(door::Caller().UserNumber, 65537u);
  // Five hex digits make no 8.3 name: such a user has no mailbox to find or make.
  EXPECT_EQ(door::CallerMailbox(), "answ10001");
  EXPECT_FALSE(userfile::DirExists(door::CallerMailbox()));
  door::Caller().Record.SetVacationMail(1);
  ASSERT_TRUE(door::SaveUser());
  door::CloseUsers();
  const int in = open(dir.Host("users.dat").c_str(), O_RDONLY);
  char flag = 0;
  char first = 0;
  ASSERT_EQ(pread(in, &flag, 1, off_t{65536} * kRecordSize + 106), 1);
  ASSERT_EQ(pread(in, &first, 1, 106), 1);
  close(in);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(first, 0);  // record 1 was not touched
}

}  // namespace
