// DirExists, HasFiles and SameName.
#include "userfile/mailbox.h"

#include "platform/dos/dos.h"
#include "userfile/user_number.h"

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

// An empty directory gives "no more files", while a missing one gives another code; that
// difference is the whole test.
bool DirExists(std::string_view directory) {
  const uint16_t result = FindArchive(std::string(directory) + "\\*.*");
  return result == platform::kDosOk || result == platform::kDosNoMoreFiles;
}

namespace {
constexpr uint32_t kFourDigitNumbers = 0x10000;

// The number of "ANSWhhhh" (upper-case hex, as DOS lists it), or -1 for any other name.
int64_t FourDigitMailbox(std::string_view name) {
  // Only upper-case names pass, so this works on names as the DOS listing gives them, not on the
  // output of MailboxDirectory.
  if (name.size() != 8 || name.substr(0, 4) != "ANSW") return -1;
  int64_t number = 0;
  for (char c : name.substr(4)) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    // Each digit shifts the earlier ones up by 16: "00FF" runs through 0, 0, 15 and 255.
    number = number * 16 + digit;
  }
  return number;
}
}  // namespace

MailboxListing::MailboxListing() : present_(kFourDigitNumbers, false) {
  // Every directory counts, hidden and system ones too, as DirExists finds them all.
  constexpr uint8_t kEveryDirectory =
      platform::attr::kDirectory | platform::attr::kHidden | platform::attr::kSystem;
  // One listing fills a table of 65536 flags, so Has costs no directory access for four-digit
  // numbers. Directories made later are not seen.
  std::vector<platform::DosFoundName> found;
  platform::dos::FindNames("answ????", kEveryDirectory, found);
  for (const platform::DosFoundName& entry : found) {
    if (!entry.directory) continue;
    // The pattern also lets through names such as ANSWTEST, which give -1 and are passed over.
    const int64_t number = FourDigitMailbox(entry.name);
    if (number >= 0) present_[static_cast<std::size_t>(number)] = true;
  }
}

bool MailboxListing::Has(uint32_t userNumber) const {
  // The table ends at FFFF, so this test also keeps the index below in range.
  if (userNumber >= kFourDigitNumbers) return DirExists(MailboxDirectory(userNumber));
  return present_[userNumber];
}

bool HasFiles(std::string_view pattern) {
  return FindArchive(pattern) == platform::kDosOk;
}

bool SameName(std::string_view recordName, std::string_view callerName) {
  // Equal lengths let the loop index both names by the same i.
  if (recordName.size() != callerName.size()) return false;
  for (std::size_t i = 0; i < recordName.size(); ++i) {
    if (FoldAscii(recordName[i]) != FoldAscii(callerName[i])) return false;
  }
  return true;
}

}  // namespace userfile
