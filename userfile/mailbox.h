// Directory tests on mailbox directories, made with DOS find-first and the archive
// attribute, which finds ordinary files only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace userfile {

// True when the directory exists, empty or not (find-first of dir\*.* ends with 0 or 18).
bool DirExists(std::string_view directory);
// The directories of the current directory whose names could be mailboxes ("ANSW..."),
// from one listing, as DOS names them (upper case): for a tool that asks about every
// user, one look at the directory instead of one per user.
class MailboxListing {
 public:
  MailboxListing();
  // DirExists(MailboxDirectory(n)) as the listing saw it.
  bool Has(std::string_view mailbox) const;

 private:
  std::unordered_set<std::string> names_;
};

// True when find-first of the pattern finds an ordinary file; sub-directories, hidden
// and system files do not count.
bool HasFiles(std::string_view pattern);
// Name comparison of a record with the caller: same length, a-z folded to A-Z only.
bool SameName(std::string_view recordName, std::string_view callerName);

}  // namespace userfile
