/*
 * Scans a directory for names equal once ASCII letters are folded to upper case, and checks each
 * match's own type until one proves to be a symbolic link.
 */
#include "platform/base/name_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

bool SameButCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string LinkedSpelling(const std::string& hostDir, std::string_view name) {
  DIR* dir = opendir(hostDir.empty() ? "." : hostDir.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    if (!SameButCase(entry->d_name, name)) continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW examines the entry itself, not its target; a match that is no link
    // leaves the scan going, since README and readme can both exist.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace platform
