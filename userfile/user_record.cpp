// Field access of the users.dat record.
#include "userfile/user_record.h"

namespace userfile {

std::string UserRecord::AccountName() const {
  const std::size_t length = bytes_[kAccountNameOffset];
  const auto* first = reinterpret_cast<const char*>(bytes_.data() + kAccountNameOffset + 1);
  return std::string(first, length);
}

}  // namespace userfile
