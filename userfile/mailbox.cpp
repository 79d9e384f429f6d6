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
