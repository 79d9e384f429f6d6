// Block-buffered reading and whole-record rewriting of users.dat.
#include "userfile/user_file.h"

#include <cstring>

namespace userfile {

namespace {
// 64 records (about 400 KB) per DOS read keeps the calls few and the buffer small.
constexpr std::size_t kRecordsPerBlock = 64;
}  // namespace

uint16_t UserFile::Open(std::string_view path, uint8_t mode) {
  Close();
  const uint16_t result = platform::dos::Open(path, mode, handle_);
  if (result != platform::kDosOk) return result;
  open_ = true;
  buffer_.resize(kRecordSize * kRecordsPerBlock);
  bufferRecords_ = bufferNext_ = 0;
  nextReadOffset_ = 0;
  recordsRead_ = 0;
  atEnd_ = false;
  return platform::kDosOk;
}

uint16_t UserFile::Close() {
  if (!open_) return platform::kDosOk;
  open_ = false;
  return platform::dos::Close(handle_);
}

bool UserFile::FillBuffer() {
  if (atEnd_) return false;
  uint32_t position = 0;
  if (platform::dos::Seek(handle_, static_cast<int64_t>(nextReadOffset_),
                          platform::SeekOrigin::kStart, position) != platform::kDosOk) {
    atEnd_ = true;
    return false;
  }
  std::size_t got = 0;
  // A read may return less than asked before the end; keep reading until the block is
  // full or the file ends, so records never straddle two fills.
  while (got < buffer_.size()) {
    uint32_t done = 0;
    const uint16_t result = platform::dos::Read(handle_, buffer_.data() + got,
                                                static_cast<uint32_t>(buffer_.size() - got), done);
    if (result != platform::kDosOk || done == 0) break;
    got += done;
  }
  bufferRecords_ = got / kRecordSize;
  bufferNext_ = 0;
  nextReadOffset_ += bufferRecords_ * kRecordSize;
  if (got < buffer_.size()) atEnd_ = true;
  return bufferRecords_ > 0;
}

bool UserFile::ReadNext(UserRecord& record) {
  const uint8_t* bytes = NextInPlace();
  if (bytes == nullptr) return false;
  std::memcpy(record.bytes().data(), bytes, kRecordSize);
  return true;
}

const uint8_t* UserFile::NextInPlace() {
  if (!open_) return nullptr;
  if (bufferNext_ == bufferRecords_ && !FillBuffer()) return nullptr;
  const uint8_t* bytes = buffer_.data() + bufferNext_ * kRecordSize;
  ++bufferNext_;
  ++recordsRead_;
  return bytes;
}

bool UserFile::WriteRecord(uint32_t index, const UserRecord& record) {
  if (!open_) return false;
  uint32_t position = 0;
  if (platform::dos::Seek(handle_, static_cast<int64_t>(index) * kRecordSize,
                          platform::SeekOrigin::kStart, position) != platform::kDosOk) {
    return false;
  }
  uint32_t done = 0;
  const uint16_t result = platform::dos::Write(handle_, record.bytes().data(), kRecordSize, done);
  if (result != platform::kDosOk || done != kRecordSize) return false;
  // Keep the buffered copy of that record in step with the disk.
  const uint64_t bufferStart = nextReadOffset_ - bufferRecords_ * kRecordSize;
  const uint64_t offset = static_cast<uint64_t>(index) * kRecordSize;
  if (offset >= bufferStart && offset < nextReadOffset_) {
    std::memcpy(buffer_.data() + (offset - bufferStart), record.bytes().data(), kRecordSize);
  }
  return true;
}

UserFile::Update UserFile::UpdateRecord(uint32_t index, UserRecord& record,
                                        const std::function<bool(UserRecord&)>& change,
                                        LockWaiter waiter) {
  if (!open_) return Update::kFailed;
  const uint64_t offset = static_cast<uint64_t>(index) * kRecordSize;
  if (offset + kRecordSize > 0xFFFFFFFFULL) return Update::kFailed;
  const auto start = static_cast<uint32_t>(offset);
  const uint16_t locked =
      waiter != nullptr
          ? waiter(handle_, start, kRecordSize)
          : platform::dos::LockRegion(handle_, start, kRecordSize, platform::dos::LockWait::kBlock);
  // A file system without locks still gets the fresh read; nothing better is to be had.
  const bool holding = locked == platform::kDosOk;
  Update outcome = Update::kFailed;
  UserRecord fresh;
  uint32_t position = 0;
  uint32_t done = 0;
  if (platform::dos::Seek(handle_, start, platform::SeekOrigin::kStart, position) ==
          platform::kDosOk &&
      platform::dos::Read(handle_, fresh.bytes().data(), kRecordSize, done) == platform::kDosOk &&
      done == kRecordSize) {
    if (!change(fresh)) {
      outcome = Update::kUnchanged;
    } else if (WriteRecord(index, fresh)) {
      outcome = Update::kWritten;
    }
    record = fresh;
  }
  if (holding) platform::dos::UnlockRegion(handle_, start, kRecordSize);
  return outcome;
}

}  // namespace userfile
