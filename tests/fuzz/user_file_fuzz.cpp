// Fuzzes the users.dat record reader and what the tools make of the records: the input
// is users.dat, some mailbox directories exist, anssync's SyncFlags runs on it and
// ansbatch's lines are built from each record. Properties: the reader hands out exactly
// the whole records, each name as its length byte says; the synchroniser changes no byte
// but the vacation-mail flag of a record whose flag was 0 and whose mailbox exists (and
// sets exactly those); no batch line carries a byte that could redirect, pipe, quote or
// break the packer's command line.
//
// Input: byte 0 says which of the first eight users have a mailbox, the rest is users.dat.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "scratch_dir.h"
#include "tools/batch_builder.h"
#include "tools/flag_sync.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"
#include "userfile/user_record.h"

namespace {

namespace fs = std::filesystem;
using userfile::kRecordSize;

std::string gDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void CheckBatchLines(const userfile::UserRecord& record, uint32_t number) {
  const std::string lines =
      tools::BatchLines(record.AccountName(), "C:\\KIVO\\OUT\\", "PKT", number);
  if (lines.empty()) return;
  const std::string first = lines.substr(0, lines.find("\r\n"));
  if (!first.starts_with("kivo /P=") || !first.ends_with(" /DA")) std::abort();
  for (const char c : first) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '<' || c == '>' || c == '|' || c == '"') std::abort();
  }
  if (lines.find("answ" + userfile::HexText(number) + "\r\n;\r\n") == std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = fuzzsupport::MakeScratchDir("uf");
  if (chdir(gDir.c_str()) != 0) std::abort();
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devNull, 1);  // the "Updated " lines
  close(devNull);
  platform::dos::Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mailboxes = data[0];
  const std::string before(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ofstream(gDir + "/users.dat", std::ios::binary | std::ios::trunc) << before;
  for (uint32_t n = 1; n <= 8; ++n) {
    const std::string dir = gDir + "/" + userfile::MailboxDirectory(n);
    std::error_code ignored;
    if ((mailboxes >> (n - 1)) & 1) {
      fs::create_directory(dir, ignored);
    } else {
      fs::remove(dir, ignored);
    }
  }
  platform::dos::detail::ForgetAll();

  const std::size_t records = before.size() / kRecordSize;
  userfile::UserFile users;
  if (users.Open("users.dat", platform::openmode::kRead) != platform::kDosOk) std::abort();
  userfile::UserRecord record;
  std::size_t count = 0;
  while (users.ReadNext(record)) {
    const std::size_t at = count * kRecordSize;
    if (std::string(reinterpret_cast<const char*>(record.bytes().data()), kRecordSize) !=
        before.substr(at, kRecordSize)) {
      std::abort();
    }
    const auto length = static_cast<unsigned char>(before[at + userfile::kAccountNameOffset]);
    if (record.AccountName() != before.substr(at + userfile::kAccountNameOffset + 1, length)) {
      std::abort();
    }
    ++count;
    if (users.RecordsRead() != count) std::abort();
    CheckBatchLines(record, static_cast<uint32_t>(count));
  }
  users.Close();
  if (count != records) std::abort();

  tools::SyncFlags();
  const std::string after = ReadAll(gDir + "/users.dat");
  if (after.size() != before.size()) std::abort();
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::size_t index = i / kRecordSize;
    const bool whole = index < records;
    const bool flag = whole && i % kRecordSize == userfile::kVacationMailOffset;
    const bool mailbox = index < 8 && ((mailboxes >> index) & 1) != 0;
    const char expected = flag && before[i] == 0 && mailbox ? '\x01' : before[i];
    if (after[i] != expected) std::abort();
  }
  return 0;
}
