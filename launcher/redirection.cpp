// Parsing redirections out of a command tail and pointing the standard handles at the
// files with DOS duplication (45h, 46h), so the child inherits them as handles 0-2.
#include "launcher/redirection.h"

namespace launcher {
namespace {

// Moves redirections from a command tail onto the standard handles 0 to 2. ParseRedirections cuts
// the operators out and fills one name per handle, ApplyRedirections opens the files and keeps a
// duplicate of each handle it replaces, and RestoreStandardHandles puts these back after the run
// or after a failure halfway. The value FFFFh marks a handle with nothing to restore.
constexpr std::string_view kNameDelimiters = ";,=+/\"[]|<> \t";

// Sets duplicate only when everything worked, so a rollback passes over the handle that failed.
uint16_t RedirectHandle(platform::DosHandle target, const std::string& spec, uint16_t& duplicate) {
  platform::DosHandle file = 0;
  uint16_t error = platform::kDosOk;
  if (target == platform::kStdIn) {
    error = platform::dos::Open(spec, platform::openmode::kRead, file);
  } else if (!spec.empty() && spec.front() == '>') {
    const std::string name = spec.substr(1);
    error = platform::dos::Open(name, platform::openmode::kReadWrite, file);
    // Appending creates the file only when it does not exist; other errors go back to the caller.
    if (error == platform::kDosFileNotFound) error = platform::dos::Create(name, 0, file);
    if (error == platform::kDosOk) {
      uint32_t position = 0;
      error = platform::dos::Seek(file, 0, platform::SeekOrigin::kEnd, position);
      if (error != platform::kDosOk) platform::dos::Close(file);
    }
  } else {
    error = platform::dos::Create(spec, 0, file);
  }
  if (error != platform::kDosOk) return error;
  platform::DosHandle copy = 0;
  error = platform::dos::Duplicate(target, copy);
  if (error == platform::kDosOk) {
    error = platform::dos::ForceDuplicate(file, target);
    if (error == platform::kDosOk) {
      duplicate = copy;
    } else {
      platform::dos::Close(copy);
    }
  }
  // Runs on success too: target then refers to the same open file, and the extra handle is no
  // longer needed.
  platform::dos::Close(file);
  return error;
}

}  // namespace

// In "A >>OUT.TXT B" with at = 2, the name runs from 4 to 10, nine characters are erased, the tail
// becomes "A  B" and names[1] becomes ">OUT.TXT".
bool ParseRedirections(std::string& tail, std::size_t at, Redirections& redirections) {
  while (at != std::string::npos) {
    std::size_t index = 0;
    std::size_t end = at + 1;
    bool append = false;
    if (tail[at] == '>') {
      index = 1;
      if (end < tail.size() && tail[end] == '&') {
        index = 2;
        ++end;
      }
      if (end < tail.size() && tail[end] == '>') {
        append = true;
        ++end;
      }
    }
    while (end < tail.size() && (tail[end] == ' ' || tail[end] == '\t')) ++end;
    std::size_t nameEnd = tail.find_first_of(kNameDelimiters, end);
    if (nameEnd == std::string::npos) nameEnd = tail.size();
    const std::string name = tail.substr(end, nameEnd - end);
    tail.erase(at, nameEnd - at);
    if (name.empty() || !redirections.names[index].empty()) return false;
    // The mark cannot be confused with a typed name, because '>' is a delimiter and ends names.
    redirections.names[index] = append ? ">" + name : name;
    // Searched from the start again, as the erasure has shifted the rest of the tail.
    at = tail.find_first_of("<>");
  }
  return true;
}

uint16_t ApplyRedirections(const Redirections& redirections, SavedStandardHandles& saved) {
  for (platform::DosHandle target = 0; target < 3; ++target) {
    const std::string& spec = redirections.names[target];
    if (spec.empty()) continue;
    if (const uint16_t error = RedirectHandle(target, spec, saved.duplicates[target]); error != 0) {
      RestoreStandardHandles(saved);
      return error;
    }
  }
  return platform::kDosOk;
}

void RestoreStandardHandles(SavedStandardHandles& saved) {
  for (platform::DosHandle target = 0; target < 3; ++target) {
    uint16_t& duplicate = saved.duplicates[target];
    if (duplicate == 0xFFFF) continue;
    platform::dos::ForceDuplicate(duplicate, target);
    platform::dos::Close(duplicate);
    // Resetting the mark makes a second call do nothing.
    duplicate = 0xFFFF;
  }
}

}  // namespace launcher
