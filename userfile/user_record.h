// UserRecord: one 6340-byte record of the mail system's users.dat. Only the named fields
// are read or written; every other byte belongs to the mail system and is carried
// through a rewrite exactly as it was read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace userfile {

constexpr std::size_t kRecordSize = 6340;

// Byte offsets of the fields these programs use.
constexpr std::size_t kAccountNameOffset = 4;  // length byte, then the characters
constexpr std::size_t kProtocolLetterOffset = 69;
constexpr std::size_t kDoorActivatedOffset = 97;
constexpr std::size_t kVacationMailOffset = 106;

// A record where it lies, in a reader's buffer: scans look at it without a copy.
using RecordBytes = std::span<const uint8_t, kRecordSize>;

// The account name of a record in place (a view into it).
std::string_view AccountNameOf(RecordBytes bytes);
inline uint8_t VacationMailOf(RecordBytes bytes) {
  return bytes[kVacationMailOffset];
}

class UserRecord {
 public:
  using Bytes = std::array<uint8_t, kRecordSize>;

  UserRecord() { bytes_.fill(0); }
  explicit UserRecord(RecordBytes bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

  // The user's name: a length byte n followed by n characters (at most 255).
  std::string AccountName() const;
  uint8_t ProtocolLetter() const { return bytes_[kProtocolLetterOffset]; }
  uint8_t DoorActivated() const { return bytes_[kDoorActivatedOffset]; }
  uint8_t VacationMail() const { return bytes_[kVacationMailOffset]; }
  void SetDoorActivated(uint8_t value) { bytes_[kDoorActivatedOffset] = value; }
  void SetVacationMail(uint8_t value) { bytes_[kVacationMailOffset] = value; }

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace userfile
