// Field access of the users.dat record.
#include "userfile/user_record.h"

namespace userfile {

std::string_view AccountNameOf(RecordBytes bytes) {
  // With a length of 3 at offset 4, the name is bytes 5 to 7.
  const std::size_t length = bytes[kAccountNameOffset];
  const auto* first = reinterpret_cast<const char*>(bytes.data() + kAccountNameOffset + 1);
  return std::string_view(first, length);
}

std::string UserRecord::AccountName() const {
  // The copy lets the name outlive this record and later changes.
  return std::string(AccountNameOf(bytes_));
}

}  // namespace userfile
