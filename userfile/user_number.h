// User numbers (a record's position counted from 1) and the mailbox directory each one
// names: "answ" + HexText(number), relative to the current directory.
#pragma once

#include <cstdint>
#include <string>

namespace userfile {

// Upper-case hexadecimal without leading zeros, padded to at least four digits.
std::string HexText(uint32_t value);
std::string MailboxDirectory(uint32_t userNumber);

}  // namespace userfile
