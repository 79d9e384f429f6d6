// users.dat as a file of 6340-byte records: a sequential reader that fetches many
// records per DOS read, and the whole-record rewrite at a record's place. A trailing part
// shorter than one record is never read.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "userfile/user_record.h"

namespace userfile {

class UserFile {
 public:
  UserFile() = default;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  ~UserFile() { Close(); }

  // Opens with a DOS open mode (00h read, 02h read/write); returns the DOS error code.
  uint16_t Open(std::string_view path, uint8_t mode);
  bool IsOpen() const { return open_; }
  // Closes the file; returns the DOS error code (0 when it was not open).
  uint16_t Close();

  // Reads the next whole record; false at the end or on a read error.
  bool ReadNext(UserRecord& record);
  // The same without the copy: the next record in the reader's buffer, valid until the
  // next read (a WriteRecord of it keeps it in step); nullptr at the end.
  const uint8_t* NextInPlace();
  // Records read so far: the file position after the last ReadNext, in records.
  uint32_t RecordsRead() const { return recordsRead_; }

  // Writes the record at index (counted from 0). True only when all of it was written;
  // the sequential reading position is not disturbed.
  bool WriteRecord(uint32_t index, const UserRecord& record);

  // How UpdateRecord waits for the record's lock; null waits in the host. The door
  // waits with its watchdog running.
  using LockWaiter = uint16_t (*)(platform::DosHandle handle, uint32_t offset, uint32_t length);
  enum class Update : uint8_t { kWritten, kUnchanged, kFailed };
  // Changes the record at index as it is on disk now: under a write lock on its bytes it
  // is read again, change is applied (false: nothing to write) and the whole record is
  // written, so what another node or the BBS wrote since this program read the record
  // stays. record receives the record as it now is.
  Update UpdateRecord(uint32_t index, UserRecord& record,
                      const std::function<bool(UserRecord&)>& change, LockWaiter waiter = nullptr);
  // UpdateRecord for records near one another (indices ascending), under one lock over
  // their span, for a tool that changes many records in one pass; the lock is waited for
  // in the host. done receives each index, its outcome and the record as it now is.
  void UpdateRecords(const std::vector<uint32_t>& indices,
                     const std::function<bool(UserRecord&)>& change,
                     const std::function<void(uint32_t, Update, const UserRecord&)>& done);

 private:
  bool FillBuffer();
  // The fresh read, the change and the write of UpdateRecord, with the lock held.
  Update Rewrite(uint32_t index, UserRecord& record,
                 const std::function<bool(UserRecord&)>& change);

  platform::DosHandle handle_ = 0;
  bool open_ = false;
  std::vector<uint8_t> buffer_;
  std::size_t bufferRecords_ = 0;  // whole records in the buffer
  std::size_t bufferNext_ = 0;     // next record to hand out from the buffer
  uint64_t nextReadOffset_ = 0;    // where the next block read starts
  uint32_t recordsRead_ = 0;
  bool atEnd_ = false;
};

}  // namespace userfile
