// The flag synchroniser.
#include "tools/flag_sync.h"

#include <string>

#include "platform/dos/dos.h"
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
    record.SetVacationMail(1);
    // Only a record that was written whole is reported.
    if (!users.WriteRecord(position, record)) continue;
    const std::string line = "Updated " + record.AccountName() + "\r\n";
    uint32_t done = 0;
    platform::dos::Write(platform::kStdOut, line.data(), static_cast<uint32_t>(line.size()), done);
  }
  users.Close();
}

}  // namespace tools
