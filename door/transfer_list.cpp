// answer.bew: written with CR LF lines through the DOS file services, read back as a
// DOS text file, and the deletion of the packets it lists. The list is a plain file in
// the door directory that anyone with access may edit, so a line is deleted only when
// it names a file directly inside this caller's own mailbox, and a link planted in its
// place is never followed. Every node of the BBS shares the door directory and so the
// list: answer.lck, which is never renamed or deleted, is locked from before the listing
// until the packets are deleted, so no transfer ever reads another caller's list.
#include <string>
#include <vector>

#include "door/download.h"
#include "door/user_lookup.h"
#include "kit/input.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/dos/dos.h"

namespace door::packets {

namespace dos = platform::dos;

TransferListWriter::~TransferListWriter() {
  if (open_) dos::Close(handle_);
}

TransferLock::~TransferLock() {
  Release();
}

bool TransferLock::Take() {
  if (open_) return true;
  // Opened first, created only when missing: another node may be creating it right now.
  uint16_t result = dos::Open(kTransferLock, platform::openmode::kReadWrite, handle_);
  if (result == platform::kDosFileNotFound) {
    result = dos::CreateNew(kTransferLock, 0, handle_);
    if (result == platform::kDosFileExists) {
      result = dos::Open(kTransferLock, platform::openmode::kReadWrite, handle_);
    }
  }
  if (result != platform::kDosOk) return false;
  open_ = true;
  if (kit::LockWaiting(handle_, 0, 1) != platform::kDosOk) {
    Release();
    return false;
  }
  return true;
}

void TransferLock::Release() {
  if (!open_) return;
  open_ = false;
  // Closing the file ends the lock too.
  dos::Close(handle_);
}

bool TransferListWriter::Create() {
  open_ = dos::CreateNoLink(kTransferList, 0, handle_) == platform::kDosOk;
  ok_ = open_;
  return open_;
}

void TransferListWriter::WriteLine(std::string_view line) {
  if (!open_) return;
  const std::string text = std::string(line) + "\r\n";
  uint32_t done = 0;
  const uint16_t result =
      dos::Write(handle_, text.data(), static_cast<uint32_t>(text.size()), done);
  if (result != platform::kDosOk || done != text.size()) ok_ = false;
}

bool TransferListWriter::Close() {
  if (!open_) return false;
  open_ = false;
  if (dos::Close(handle_) != platform::kDosOk) ok_ = false;
  return ok_;
}

std::string TransferLine(std::string_view packetName) {
  return CallerMailbox() + "\\" + std::string(packetName);
}

bool ReadTransferList(std::vector<std::string>& lines) {
  lines.clear();
  kit::TextFileReader reader;
  if (reader.Open(kTransferList, kit::TextFileReader::Links::kRefuse) != platform::kDosOk) {
    return false;
  }
  while (!reader.AtEnd()) {
    std::string line;
    if (reader.ReadLine(line) != platform::kDosOk) return false;
    lines.push_back(std::move(line));
  }
  return reader.Close() == platform::kDosOk;
}

bool IsCallerPacketPath(std::string_view line) {
  const std::string prefix = kit::UpCaseText(CallerMailbox() + "\\");
  if (line.size() <= prefix.size()) return false;
  if (kit::UpCaseText(line.substr(0, prefix.size())) != prefix) return false;
  const std::string_view name = line.substr(prefix.size());
  // "." or "..", a wildcard, and a device name (a valid 8.3 name too) never name a
  // packet: the file must be one that the listing itself would have shown.
  if (name.front() == '.' || name.find_first_of("*?") != std::string_view::npos ||
      !dos::IsValidName(name)) {
    return false;
  }
  platform::DosFindData dta;
  if (dos::FindFirst(line, platform::attr::kArchive, dta) != platform::kDosOk) return false;
  constexpr uint8_t kNotAFile = platform::attr::kDirectory | platform::attr::kVolume | 0x40;
  return (dta.attributes & kNotAFile) == 0 && kit::UpCaseText(dta.name) == kit::UpCaseText(name);
}

void DeleteListedPackets() {
  std::vector<std::string> lines;
  // An unreadable list deletes nothing: the packets stay for the next call.
  ReadTransferList(lines);
  for (const std::string& line : lines) {
    if (!IsCallerPacketPath(line)) continue;
    // A packet already gone or read-only stays as it is; the caller can leave as usual.
    dos::Delete(line);
  }
}

}  // namespace door::packets
