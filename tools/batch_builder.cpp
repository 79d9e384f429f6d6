// The batch builder. answer.bat is built in memory and put in place whole, so the
// sysop's scheduler never runs a half-written batch.
#include "tools/batch_builder.h"

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "tools/shown_text.h"
#include "userfile/answer_cfg.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace tools {

namespace {
constexpr char kBatchName[] = "answer.bat";

// Characters with which a name would redirect, pipe or break the batch line, or (a
// quote) run the packer's arguments together; such a record is left out rather than run
// as a command.
bool UnsafeInBatch(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || c == '<' || c == '>' || c == '|' || c == '"';
}

// A user left out of answer.bat never gets mail packed: the sysop must hear of it.
void ReportSkipped(uint32_t userNumber, std::string_view accountName) {
  const char* why = userNumber > 0xFFFF ? "number past FFFF" : "name unusable in a batch line";
  const std::string line = "Skipped user " + std::to_string(userNumber) + " (" + why +
                           "): " + ShownText(accountName) + "\r\n";
  uint32_t done = 0;
  platform::dos::Write(platform::kStdErr, line.data(), static_cast<uint32_t>(line.size()), done);
}

bool WriteAll(platform::DosHandle handle, const std::string& text) {
  uint32_t done = 0;
  return platform::dos::Write(handle, text.data(), static_cast<uint32_t>(text.size()), done) ==
             platform::kDosOk &&
         done == text.size();
}

// Replaces answer.bat by content: a unique temporary file, then a rename.
void ReplaceBatch(const std::string& content) {
  std::string temporary;
  platform::DosHandle handle = 0;
  if (platform::dos::CreateUnique(".", 0, temporary, handle) == platform::kDosOk) {
    const bool written = WriteAll(handle, content);
    if (platform::dos::Close(handle) == platform::kDosOk && written) {
      platform::dos::Delete(kBatchName);
      if (platform::dos::Rename(temporary, kBatchName) == platform::kDosOk) return;
    }
    platform::dos::Delete(temporary);
  }
  // No whole batch could be put in place: leave an empty one, which runs nothing.
  if (platform::dos::Create(kBatchName, 0, handle) == platform::kDosOk) {
    platform::dos::Close(handle);
  }
}
}  // namespace

std::string SpacesToUnderscores(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == ' ') c = '_';
  }
  return result;
}

std::string BatchLines(std::string_view accountName, std::string_view packetDir,
                       std::string_view packetName, uint32_t userNumber) {
  // A number past FFFFh needs five digits, which no 8.3 directory name holds; DOS would
  // cut "answ10001" to "answ1000" and move the packets into user 4096's mailbox.
  if (userNumber > 0xFFFF) return {};
  std::string name;
  for (const char c : SpacesToUnderscores(accountName)) {
    if (UnsafeInBatch(c)) return {};
    name += c;
    if (c == '%') name += '%';  // a batch file reads %% as one %
  }
  std::string lines = "kivo /P=" + name + " /DA\r\n";
  lines += "move " + std::string(packetDir) + std::string(packetName) + ".* " +
           userfile::MailboxDirectory(userNumber) + "\r\n";
  lines += ";\r\n";
  return lines;
}

void BuildBatch() {
  const userfile::AnswerConfig config = userfile::ReadAnswerConfig();
  std::string content;
  userfile::UserFile users;
  if (users.Open("users.dat", platform::openmode::kRead) == platform::kDosOk) {
    while (const uint8_t* bytes = users.NextInPlace()) {
      const userfile::RecordBytes record(bytes, userfile::kRecordSize);
      if (userfile::VacationMailOf(record) == 0) continue;
      const std::string_view name = userfile::AccountNameOf(record);
      const std::string lines =
          BatchLines(name, config.PacketDir, config.PacketName, users.RecordsRead());
      if (lines.empty()) ReportSkipped(users.RecordsRead(), name);
      content += lines;
    }
    users.Close();
  }
  ReplaceBatch(content);
}

}  // namespace tools
