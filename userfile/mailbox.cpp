// DirExists, HasFiles and SameName.
#include "userfile/mailbox.h"

#include "platform/dos/dos.h"

namespace userfile {

namespace {
uint16_t FindArchive(std::string_view pattern) {
  platform::DosFindData dta;
  return platform::dos::FindFirst(pattern, platform::attr::kArchive, dta);
}

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

bool DirExists(std::string_view directory) {
  const uint16_t result = FindArchive(std::string(directory) + "\\*.*");
  return result == platform::kDosOk || result == platform::kDosNoMoreFiles;
}

MailboxListing::MailboxListing() {
  // Every directory counts, hidden and system ones too, as DirExists finds them all.
  constexpr uint8_t kEveryDirectory =
      platform::attr::kDirectory | platform::attr::kHidden | platform::attr::kSystem;
  platform::DosFindData dta;
  for (uint16_t result = platform::dos::FindFirst("answ*.*", kEveryDirectory, dta);
       result == platform::kDosOk; result = platform::dos::FindNext(dta)) {
    if ((dta.attributes & platform::attr::kDirectory) != 0) names_.insert(dta.name);
  }
}

bool MailboxListing::Has(std::string_view mailbox) const {
  std::string name(mailbox);
  for (char& c : name) c = FoldAscii(c);
  return names_.contains(name);
}

bool HasFiles(std::string_view pattern) {
  return FindArchive(pattern) == platform::kDosOk;
}

bool SameName(std::string_view recordName, std::string_view callerName) {
  if (recordName.size() != callerName.size()) return false;
  for (std::size_t i = 0; i < recordName.size(); ++i) {
    if (FoldAscii(recordName[i]) != FoldAscii(callerName[i])) return false;
  }
  return true;
}

}  // namespace userfile
