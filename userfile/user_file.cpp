// Block-buffered reading and whole-record rewriting of users.dat.
#include "userfile/user_file.h"

#include <algorithm>
#include <cstring>

namespace userfile {

namespace {
// 64 records (about 400 KB) per DOS read keeps the calls few and the buffer small.
constexpr std::size_t kRecordsPerBlock = 64;

// Room for the records the file holds now and one more, as many as one block takes: a
// small users.dat gets a buffer of its size whose first fill comes back short at its
// end; one that grew meanwhile fills it, and FillBuffer then grows it to a block.
std::size_t FirstBlockRecords(platform::DosHandle handle) {
  uint32_t size = 0;
  if (platform::dos::Seek(handle, 0, platform::SeekOrigin::kEnd, size) != platform::kDosOk) {
    return kRecordsPerBlock;
  }
  return std::min<std::size_t>(size / kRecordSize + 1, kRecordsPerBlock);
}
}  // namespace

uint16_t UserFile::Open(std::string_view path, uint8_t mode) {
  Close();
  const uint16_t result = platform::dos::Open(path, mode, handle_);
  if (result != platform::kDosOk) return result;
  open_ = true;
  buffer_.resize(kRecordSize * FirstBlockRecords(handle_));
  bufferRecords_ = bufferNext_ = 0;
  nextReadOffset_ = 0;
  recordsRead_ = 0;
  atEnd_ = false;
  return platform::kDosOk;
}

uint16_t UserFile::Close() {
  if (!open_) return platform::kDosOk;
  // Cleared before the DOS call, so the handle is not closed twice even when closing reports an
  // error.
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
  if (got < buffer_.size()) {
    atEnd_ = true;
  } else if (buffer_.size() < kRecordSize * kRecordsPerBlock) {
    buffer_.resize(kRecordSize * kRecordsPerBlock);  // the file grew since it was opened
  }
  return bufferRecords_ > 0;
}

bool UserFile::ReadNext(UserRecord& record) {
  const uint8_t* bytes = NextInPlace();
  if (bytes == nullptr) return false;
  std::memcpy(record.bytes().data(), bytes, kRecordSize);
  return true;
}

// The pointer leads into the buffer and holds only until a later call refills it. A caller that
// keeps the record longer should use ReadNext, which copies it.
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
  // Widened before multiplying, since a large index times the record size would overflow 32 bits
  // and land on some other record.
  const uint64_t offset = static_cast<uint64_t>(index) * kRecordSize;
  if (offset + kRecordSize > 0xFFFFFFFFULL) return false;
  uint32_t done = 0;
  const uint16_t result = platform::dos::WriteAt(handle_, static_cast<uint32_t>(offset),
                                                 record.bytes().data(), kRecordSize, done);
  if (result != platform::kDosOk || done != kRecordSize) return false;
  // Keep the buffered copy of that record in step with the disk.
  const uint64_t bufferStart = nextReadOffset_ - bufferRecords_ * kRecordSize;
  // After the second fill of a 70-record file the buffer holds indexes 64 to 69, so a write to
  // index 65 also updates slot 1, while one to index 2 goes to disk only.
  if (offset >= bufferStart && offset < nextReadOffset_) {
    std::memcpy(buffer_.data() + (offset - bufferStart), record.bytes().data(), kRecordSize);
  }
  return true;
}

namespace {
// The byte range of records first..last, or false beyond DOS's 4 GB.
bool RecordSpan(uint32_t first, uint32_t last, uint32_t& start, uint32_t& length) {
  const uint64_t from = static_cast<uint64_t>(first) * kRecordSize;
  // Adding 1 in 64 bits keeps the highest index from wrapping round to 0.
  const uint64_t to = (static_cast<uint64_t>(last) + 1) * kRecordSize;
  if (to > 0xFFFFFFFFULL) return false;
  start = static_cast<uint32_t>(from);
  length = static_cast<uint32_t>(to - from);
  return true;
}
}  // namespace

// Reads the record from disk, lets change edit that copy and writes it back whole. It takes no
// lock itself: UpdateRecord and UpdateRecords do so around it, or another program's write between
// the read and the write would be lost.
UserFile::Update UserFile::Rewrite(uint32_t index, UserRecord& record,
                                   const std::function<bool(UserRecord&)>& change) {
  uint32_t start = 0;
  uint32_t length = 0;
  if (!RecordSpan(index, index, start, length)) return Update::kFailed;
  UserRecord fresh;
  uint32_t done = 0;
  // An index past the end reads short and fails here, before change is called, so the file is
  // never extended.
  if (platform::dos::ReadAt(handle_, start, fresh.bytes().data(), kRecordSize, done) !=
          platform::kDosOk ||
      done != kRecordSize) {
    return Update::kFailed;
  }
  Update outcome = Update::kFailed;
  if (!change(fresh)) {
    outcome = Update::kUnchanged;
  } else if (WriteRecord(index, fresh)) {
    outcome = Update::kWritten;
  }
  // The caller gets the record as read and edited, even if change declined or the write failed;
  // only a failed read leaves its record untouched.
  record = fresh;
  return outcome;
}

UserFile::Update UserFile::UpdateRecord(uint32_t index, UserRecord& record,
                                        const std::function<bool(UserRecord&)>& change,
                                        LockWaiter waiter) {
  uint32_t start = 0;
  uint32_t length = 0;
  if (!open_ || !RecordSpan(index, index, start, length)) return Update::kFailed;
  // A waiter supplied by the caller decides how to wait for the lock; without one the call blocks
  // until the range is free.
  const uint16_t locked =
      waiter != nullptr
          ? waiter(handle_, start, length)
          : platform::dos::LockRegion(handle_, start, length, platform::dos::LockWait::kBlock);
  // A file system without locks still gets the fresh read; nothing better is to be had.
  const Update outcome = Rewrite(index, record, change);
  // Released only if it was obtained, and only after the write is done.
  if (locked == platform::kDosOk) platform::dos::UnlockRegion(handle_, start, length);
  return outcome;
}

// The indices must be in ascending order, because the first and the last alone set the locked
// range. Indices 3, 10 and 40 lock records 3 to 40, those in between included.
void UserFile::UpdateRecords(const std::vector<uint32_t>& indices,
                             const std::function<bool(UserRecord&)>& change,
                             const std::function<void(uint32_t, Update, const UserRecord&)>& done) {
  if (indices.empty()) return;
  uint32_t start = 0;
  uint32_t length = 0;
  const bool span = open_ && RecordSpan(indices.front(), indices.back(), start, length);
  const bool holding =
      span && platform::dos::LockRegion(handle_, start, length, platform::dos::LockWait::kBlock) ==
                  platform::kDosOk;
  // One record serves all indices. After a failed read it still holds the previous one's contents,
  // so done has to look at the outcome before the record.
  UserRecord record;
  for (const uint32_t index : indices) {
    // A failure does not stop the loop: done is called once for each index, even when the file is
    // not open.
    const Update outcome = open_ ? Rewrite(index, record, change) : Update::kFailed;
    done(index, outcome, record);
  }
  if (holding) platform::dos::UnlockRegion(handle_, start, length);
}

}  // namespace userfile
