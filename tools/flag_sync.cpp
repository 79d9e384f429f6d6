// The flag synchroniser.
#include "tools/flag_sync.h"

#include <string>

#include "platform/dos/dos.h"
#include "tools/shown_text.h"
#include "userfile/mailbox.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace tools {

void SyncFlags() {
  userfile::UserFile users;
  if (users.Open("users.dat", platform::openmode::kReadWrite) != platform::kDosOk) return;
  userfile::UserRecord record;
  while (true) {
    const uint32_t position = users.RecordsRead();
    if (!users.ReadNext(record)) break;
    if (record.VacationMail() != 0) continue;
    if (!userfile::DirExists(userfile::MailboxDirectory(position + 1))) continue;
    // The record is changed as it is now: a door or the BBS may have written it since
    // the block was read. Only a record that was written whole is reported.
    const auto switchOn = [](userfile::UserRecord& now) {
      if (now.VacationMail() != 0) return false;
      now.SetVacationMail(1);
      return true;
    };
    if (users.UpdateRecord(position, record, switchOn) != userfile::UserFile::Update::kWritten) {
      continue;
    }
    const std::string line = "Updated " + ShownText(record.AccountName()) + "\r\n";
    uint32_t done = 0;
    platform::dos::Write(platform::kStdOut, line.data(), static_cast<uint32_t>(line.size()), done);
  }
  users.Close();
}

}  // namespace tools
