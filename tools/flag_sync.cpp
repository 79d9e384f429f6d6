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
  const userfile::MailboxListing mailboxes;
  while (true) {
    const uint32_t position = users.RecordsRead();
    const uint8_t* bytes = users.NextInPlace();
    if (bytes == nullptr) break;
    const userfile::RecordBytes view(bytes, userfile::kRecordSize);
    if (userfile::VacationMailOf(view) != 0) continue;
    if (!mailboxes.Has(userfile::MailboxDirectory(position + 1))) continue;
    userfile::UserRecord record(view);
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
