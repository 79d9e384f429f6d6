// The flag synchroniser.
#include "tools/flag_sync.h"

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tools/shown_text.h"
#include "tools/sysop_messages.h"
#include "userfile/mailbox.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace tools {

namespace {
// The report goes out a few KB at a time rather than a line per write.
constexpr std::size_t kReportBytes = 4096;
// A stretch of records held at once: another node waits for it no longer than for a
// few record writes.
constexpr uint32_t kRecordsPerLock = 64;

void WriteReport(std::string& report) {
  uint32_t done = 0;
  platform::dos::Write(platform::kStdOut, report.data(), static_cast<uint32_t>(report.size()),
                       done);
  report.clear();
}
}  // namespace

int SyncFlags() {
  CheckAnswerConfig();
  userfile::UserFile users;
  const uint16_t opened = users.Open("users.dat", platform::openmode::kReadWrite);
  if (opened != platform::kDosOk) {
    ComplainAboutUsers(opened, true);
    return 1;
  }
  const ShownOn where = WhereShown(platform::StandardStream::kOutput);
  const userfile::MailboxListing mailboxes;
  std::string report;
  // The records to switch on are changed a few at a time, as they are now under one lock
  // over their stretch of the file: a door or the BBS may have written them since the
  // block was read. Only a record that was written whole is reported.
  std::vector<uint32_t> pending;
  const auto switchOn = [](userfile::UserRecord& now) {
    if (now.VacationMail() != 0) return false;
    now.SetVacationMail(1);
    return true;
  };
  const auto reported = [&](uint32_t, userfile::UserFile::Update outcome,
                            const userfile::UserRecord& record) {
    if (outcome != userfile::UserFile::Update::kWritten) return;
    report += "Updated " + ShownText(record.AccountName(), where) + "\r\n";
    if (report.size() >= kReportBytes) WriteReport(report);
  };
  const auto flush = [&] {
    users.UpdateRecords(pending, switchOn, reported);
    pending.clear();
  };
  while (true) {
    const uint32_t position = users.RecordsRead();
    if (!pending.empty() && position - pending.front() >= kRecordsPerLock) flush();
    const uint8_t* bytes = users.NextInPlace();
    if (bytes == nullptr) break;
    const userfile::RecordBytes view(bytes, userfile::kRecordSize);
    if (userfile::VacationMailOf(view) != 0) continue;
    if (!mailboxes.Has(position + 1)) continue;
    pending.push_back(position);
  }
  flush();
  users.Close();
  if (!report.empty()) WriteReport(report);
  return 0;
}

}  // namespace tools
