// The flag synchroniser.
#include "tools/flag_sync.h"

#include <string>

#include "platform/dos/dos.h"
#include "tools/shown_text.h"
#include "userfile/mailbox.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace tools {

namespace {
// The report goes out a few KB at a time rather than a line per write.
constexpr std::size_t kReportBytes = 4096;

void WriteReport(std::string& report) {
  uint32_t done = 0;
  platform::dos::Write(platform::kStdOut, report.data(), static_cast<uint32_t>(report.size()),
                       done);
  report.clear();
}
}  // namespace

void SyncFlags() {
  userfile::UserFile users;
  if (users.Open("users.dat", platform::openmode::kReadWrite) != platform::kDosOk) return;
  const userfile::MailboxListing mailboxes;
  std::string report;
  while (true) {
    const uint32_t position = users.RecordsRead();
    const uint8_t* bytes = users.NextInPlace();
    if (bytes == nullptr) break;
    const userfile::RecordBytes view(bytes, userfile::kRecordSize);
    if (userfile::VacationMailOf(view) != 0) continue;
    if (!mailboxes.Has(position + 1)) continue;
    // The record is changed as it is now: a door or the BBS may have written it since
    // the block was read. Only a record that was written whole is reported.
    const auto switchOn = [](userfile::UserRecord& now) {
      if (now.VacationMail() != 0) return false;
      now.SetVacationMail(1);
      return true;
    };
    userfile::UserRecord record;
    if (users.UpdateRecord(position, record, switchOn) != userfile::UserFile::Update::kWritten) {
      continue;
    }
    report += "Updated " + ShownText(record.AccountName()) + "\r\n";
    if (report.size() >= kReportBytes) WriteReport(report);
  }
  users.Close();
  if (!report.empty()) WriteReport(report);
}

}  // namespace tools
