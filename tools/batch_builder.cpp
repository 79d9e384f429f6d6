// The batch builder. answer.bat is built in memory and put in place whole, so the
// sysop's scheduler never runs a half-written batch.
#include "tools/batch_builder.h"

#include <cstdint>
#include <string>

#include "platform/base/name_links.h"
#include "platform/dos/dos.h"
#include "tools/shown_text.h"
#include "tools/sysop_messages.h"
#include "userfile/answer_cfg.h"
#include "userfile/mailbox.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace tools {

namespace {
constexpr char kBatchName[] = "answer.bat";
constexpr char kCrLf[] = "\r\n";

// Characters with which a name would redirect, pipe or break the batch line, or (a
// quote) run the packer's arguments together; such a record is left out rather than run
// as a command.
bool UnsafeInBatch(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '|' || c == '"';
}

// A packet pattern that IF EXIST cannot take as one word (a blank would make the rest of
// it the command) or that would redirect the guard line.
bool UntestablePattern(std::string_view pattern) {
  for (const char c : pattern) {
    if (UnsafeInBatch(c) || c == ' ' || c == ',' || c == ';' || c == '=') return true;
  }
  return false;
}

std::string PacketPattern(std::string_view packetDir, std::string_view packetName) {
  return std::string(packetDir) + std::string(packetName) + ".*";
}

// Packets left in the outbound directory go to the holding directory, never onto a
// file of its name (DOS's MOVE would rename a single packet into it).
std::string HoldLine(const std::string& packets) {
  return std::string("@IF EXIST ") + kHoldDirectory + "\\NUL IF EXIST " + packets + " MOVE " +
         packets + " " + kHoldDirectory + kCrLf;
}

// A user left out of answer.bat never gets mail packed: the sysop must hear of it.
void ReportSkipped(uint32_t userNumber, std::string_view accountName, const char* why) {
  const std::string line =
      "Skipped user " + std::to_string(userNumber) + " (" + why +
      "): " + ShownText(accountName, WhereShown(platform::StandardStream::kError)) + "\r\n";
  uint32_t done = 0;
  platform::dos::Write(platform::kStdErr, line.data(), static_cast<uint32_t>(line.size()), done);
}

bool WriteAll(platform::DosHandle handle, const std::string& text) {
  uint32_t done = 0;
  return platform::dos::Write(handle, text.data(), static_cast<uint32_t>(text.size()), done) ==
             platform::kDosOk &&
         done == text.size();
}

std::string DirectoryOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string(".") : hostPath.substr(0, slash + 1);
}

// Every spelling of answer.bat goes (DOS knows one name in any case), then the new file
// takes the name, where no entry may stand by then: a link planted meanwhile makes the
// rename fail rather than be written through.
uint16_t TakeName(const std::string& temporary) {
  for (int spelling = 0; spelling < 1024; ++spelling) {
    if (platform::dos::Delete(kBatchName) != platform::kDosOk) break;
  }
  return platform::dos::Rename(temporary, kBatchName);
}

// Replaces answer.bat by content: a unique temporary file (created new, so no link is
// followed), then a rename. A spelling of answer.bat that is a symbolic link is refused:
// whoever planted it wants the batch, or the writes, somewhere else.
bool ReplaceBatch(const std::string& content) {
  const std::string host = HostPathOf(kBatchName);
  const std::string linked = platform::LinkedSpelling(DirectoryOf(host), kBatchName);
  if (!linked.empty()) {
    Complain(DirectoryOf(host) + linked +
             " is a symbolic link: answer.bat is written only as a file of its own; remove "
             "the link");
    return false;
  }
  std::string temporary;
  platform::DosHandle handle = 0;
  uint16_t error = platform::dos::CreateUnique(".", 0, temporary, handle);
  if (error == platform::kDosOk) {
    const bool written = WriteAll(handle, content);
    error = platform::dos::Close(handle);
    if (!written && error == platform::kDosOk) error = platform::kDosDiskFull;
    if (error == platform::kDosOk) error = TakeName(temporary);
    if (error == platform::kDosOk) return true;
    platform::dos::Delete(temporary);
  }
  Complain(host + " could not be written whole: " + std::string(ReasonOf(error)));
  // No older batch runs in its place: an empty one runs nothing.
  for (int spelling = 0; spelling < 1024; ++spelling) {
    if (platform::dos::Delete(kBatchName) != platform::kDosOk) break;
  }
  if (platform::dos::CreateNew(kBatchName, 0, handle) == platform::kDosOk) {
    platform::dos::Close(handle);
  }
  return false;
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
  std::string lines = "kivo /P=" + name + " /DA" + kCrLf;
  lines += "move " + PacketPattern(packetDir, packetName) + " " +
           userfile::MailboxDirectory(userNumber) + kCrLf;
  lines += std::string(";") + kCrLf;
  return lines;
}

std::string UserBlock(std::string_view accountName, std::string_view packetDir,
                      std::string_view packetName, uint32_t userNumber) {
  const std::string lines = BatchLines(accountName, packetDir, packetName, userNumber);
  if (lines.empty()) return {};
  const std::string mailbox = userfile::MailboxDirectory(userNumber);
  const std::string packets = PacketPattern(packetDir, packetName);
  const std::string digits = mailbox.substr(4);
  // Eight characters each, as DOS compares labels: the end of the user's lines, and the
  // holding of what the user's packer left.
  const std::string done = "ANSW" + digits;
  const std::string hold = "HOLD" + digits;
  const std::string noMailbox = "@IF NOT EXIST " + mailbox + "\\NUL GOTO ";
  const size_t packerEnd = lines.find(kCrLf) + 2;
  if (UntestablePattern(packets)) {
    // Where the packets lie cannot be asked: nothing is packed that could go astray.
    return "@GOTO " + done + kCrLf + lines + ":" + done + kCrLf;
  }
  std::string block = HoldLine(packets);
  // Packets the hold could not take would go with this user's.
  block += "@IF EXIST " + packets + " GOTO " + done + kCrLf;
  block += noMailbox + done + kCrLf;
  block += lines.substr(0, packerEnd);
  // The mailbox may have gone while the packer ran (the caller switched vacation off).
  block += noMailbox + hold + kCrLf;
  block += lines.substr(packerEnd);
  // What the packer made and the move did not take is this user's: it waits under the
  // user's mailbox name in the holding directory, for the sysop to hand on.
  const std::string held = std::string(kHoldDirectory) + "\\" + mailbox;
  block += ":" + hold + kCrLf;
  block += "@IF EXIST " + packets + " IF NOT EXIST " + held + "\\NUL MD " + held + kCrLf;
  block +=
      "@IF EXIST " + held + "\\NUL IF EXIST " + packets + " MOVE " + packets + " " + held + kCrLf;
  block += ":" + done + kCrLf;
  return block;
}

std::string BatchHeader() {
  return std::string("@IF NOT EXIST ") + kHoldDirectory + "\\NUL MD " + kHoldDirectory + kCrLf;
}

std::string BatchTrailer(std::string_view packetDir, std::string_view packetName) {
  const std::string packets = PacketPattern(packetDir, packetName);
  return UntestablePattern(packets) ? std::string() : HoldLine(packets);
}

int BuildBatch() {
  CheckAnswerConfig();
  const userfile::AnswerConfig config = userfile::ReadAnswerConfig();
  std::string content;
  int exitCode = 0;
  userfile::UserFile users;
  const uint16_t opened = users.Open("users.dat", platform::openmode::kRead);
  if (opened == platform::kDosOk) {
    const userfile::MailboxListing mailboxes;
    while (const uint8_t* bytes = users.NextInPlace()) {
      const userfile::RecordBytes record(bytes, userfile::kRecordSize);
      if (userfile::VacationMailOf(record) == 0) continue;
      const std::string_view name = userfile::AccountNameOf(record);
      const uint32_t number = users.RecordsRead();
      const std::string block = UserBlock(name, config.PacketDir, config.PacketName, number);
      if (number > 0xFFFF) {
        ReportSkipped(number, name, "number past FFFF");
      } else if (block.empty()) {
        ReportSkipped(number, name, "name unusable in a batch line");
      } else if (!mailboxes.Has(number)) {
        ReportSkipped(number, name,
                      ("no mailbox directory " + userfile::MailboxDirectory(number)).c_str());
      } else {
        content += block;
      }
    }
    users.Close();
  } else {
    ComplainAboutUsers(opened, false);
    exitCode = 1;
  }
  if (!content.empty()) {
    content = BatchHeader() + content + BatchTrailer(config.PacketDir, config.PacketName);
  }
  if (!ReplaceBatch(content)) exitCode = 1;
  return exitCode;
}

}  // namespace tools
