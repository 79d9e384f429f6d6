// HexText and mailbox directory names.
#include "userfile/user_number.h"

namespace userfile {

std::string HexText(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Digits come out lowest first, so each goes in front: 1A2h grows as 2, A2, 1A2.
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (text.size() < 4) text.insert(text.begin(), '0');
  return text;
}

std::string MailboxDirectory(uint32_t userNumber) {
  // User 26 (1Ah) gets answ001A.
  return "answ" + HexText(userNumber);
}

}  // namespace userfile
