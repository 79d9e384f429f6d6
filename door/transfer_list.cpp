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
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_reason.h"

namespace door::packets {

namespace dos = platform::dos;

namespace {

constexpr char kWritableHint[] =
    ": nothing is sent (the BBS's user must be able to write the door directory)";

std::string DosReason(uint16_t dosError) {
  switch (dosError) {
    case platform::kDosFileNotFound:
      return "file not found";
    case platform::kDosPathNotFound:
      return "path not found";
    case platform::kDosTooManyOpenFiles:
      return "too many open files";
    case platform::kDosAccessDenied:
      return "access denied (a read-only file, a directory or a link in its place)";
    case platform::kDosDiskFull:
      return "disk full";
    default:
      return "DOS error " + std::to_string(dosError);
  }
}

}  // namespace

std::string HostFileName(std::string_view dosPath) {
  std::string host;
  if (dos::HostPath(dosPath, host) != platform::kDosOk) return std::string(dosPath);
  return host;
}

std::string FailureText(std::string_view dosPath, uint16_t dosError) {
  std::string reason = dos::TakeHostReason();
  if (reason.empty()) reason = DosReason(dosError);
  return HostFileName(dosPath) + ": " + reason;
}

TransferListWriter::~TransferListWriter() {
  if (open_) dos::Close(handle_);
}

TransferLock::~TransferLock() {
  Release();
}

bool TransferLock::Take() {
  if (open_) return true;
  dos::TakeHostReason();
  // Opened first, created only when missing: another node may be creating it right now.
  uint16_t result = dos::Open(kTransferLock, platform::openmode::kReadWrite, handle_);
  if (result == platform::kDosFileNotFound) {
    result = dos::CreateNew(kTransferLock, 0, handle_);
    if (result == platform::kDosFileExists) {
      result = dos::Open(kTransferLock, platform::openmode::kReadWrite, handle_);
    }
  }
  if (result != platform::kDosOk) {
    platform::Tell("cannot open the transfer lock " + FailureText(kTransferLock, result) +
                   kWritableHint);
    return false;
  }
  open_ = true;
  dos::TakeHostReason();
  result = kit::LockWaiting(handle_, 0, 1);
  if (result != platform::kDosOk) {
    platform::Tell("cannot lock the transfer lock " + FailureText(kTransferLock, result) +
                   ": nothing is sent");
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

// Never through a link: a link planted in its place, even while it is created, fails
// the creation (the open itself refuses one), and the file written is the one created.
bool TransferListWriter::Create() {
  dos::TakeHostReason();
  const uint16_t result = dos::CreateNoLink(kTransferList, 0, handle_);
  open_ = result == platform::kDosOk;
  ok_ = open_;
  text_.clear();
  if (!open_) {
    platform::Tell("cannot create the transfer list " + FailureText(kTransferList, result) +
                   kWritableHint);
  }
  return open_;
}

void TransferListWriter::WriteLine(std::string_view line) {
  if (!open_) return;
  text_ += line;
  text_ += "\r\n";
}

// The list goes out in one piece at the end: a list that cannot be written whole (a
// full disk, a file size limit) is cut back to empty, so no part of it is ever read as
// the caller's choice.
bool TransferListWriter::Close() {
  if (!open_) return false;
  open_ = false;
  dos::TakeHostReason();
  uint32_t written = 0;
  uint16_t result = platform::kDosOk;
  while (ok_ && written < text_.size()) {
    uint32_t done = 0;
    result = dos::Write(handle_, text_.data() + written,
                        static_cast<uint32_t>(text_.size() - written), done);
    if (result != platform::kDosOk) break;
    if (done == 0) {
      result = platform::kDosDiskFull;  // DOS's word for a write that stored nothing
      break;
    }
    written += done;
  }
  const bool whole = written == text_.size();
  if (!whole) {
    const std::string failure = FailureText(kTransferList, result);
    uint32_t position = 0;
    uint32_t none = 0;
    dos::Seek(handle_, 0, platform::SeekOrigin::kStart, position);
    dos::Write(handle_, "", 0, none);  // cut back to empty
    platform::Tell("cannot write the transfer list whole, " + failure + ": nothing is sent");
    ok_ = false;
  }
  if (dos::Close(handle_) != platform::kDosOk && whole) {
    platform::Tell("cannot close the transfer list " + HostFileName(kTransferList) +
                   ": nothing is sent");
    ok_ = false;
  }
  return ok_;
}

std::string TransferLine(std::string_view packetName) {
  return CallerMailbox() + "\\" + std::string(packetName);
}

bool ReadTransferList(std::vector<std::string>& lines) {
  lines.clear();
  kit::TextFileReader reader;
  dos::TakeHostReason();
  uint16_t result = reader.Open(kTransferList, kit::TextFileReader::Links::kRefuse);
  while (result == platform::kDosOk && !reader.AtEnd()) {
    std::string line;
    result = reader.ReadLine(line);
    lines.push_back(std::move(line));
  }
  if (result == platform::kDosOk) result = reader.Close();
  if (result == platform::kDosOk) return true;
  lines.clear();
  platform::Tell("cannot read the transfer list back, " + FailureText(kTransferList, result));
  return false;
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
