// Directory tests on mailbox directories, made with DOS find-first and the archive
// attribute, which finds ordinary files only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace userfile {

// True when the directory exists, empty or not (find-first of dir\*.* ends with 0 or 18).
bool DirExists(std::string_view directory);
// The directories of the current directory whose names could be mailboxes ("ANSW..."),
// from one listing, as DOS names them (upper case): for a tool that asks about every
// user, one look at the directory instead of one per user.
class MailboxListing {
 public:
  MailboxListing();
  // DirExists(MailboxDirectory(userNumber)), for the four-digit names as the listing saw
  // them (a longer name is looked up: DOS names have no room for it).
  bool Has(uint32_t userNumber) const;

 private:
  std::vector<bool> present_;  // by user number, 0000-FFFF
};

// True when find-first of the pattern finds an ordinary file; sub-directories, hidden
// and system files do not count.
bool HasFiles(std::string_view pattern);
// Name comparison of a record with the caller: same length, a-z folded to A-Z only.
bool SameName(std::string_view recordName, std::string_view callerName);

}  // namespace userfile
