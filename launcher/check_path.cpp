// The path analyser: splits a DOS path into drive, directory, name and extension, makes
// the directory absolute by changing into it and back, and reports what exists, with
// the critical-error interrupt answered "ignore" for the length of the check.
#include <string>

#include "launcher/command_resolution.h"
#include "launcher/launcher_seams.h"
#include "launcher/launcher_state.h"
#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"

namespace launcher {
namespace {

constexpr uint8_t kCriticalErrorVector = 0x24;
// The handler's notional address in the launcher's code; on this host DOS never calls
// it, the probe seam stands in for a drive that is not ready.
constexpr uint16_t kCriticalHandlerOffset = 0x0010;
constexpr std::size_t kMaxDirectoryPart = 66;
constexpr std::size_t kMaxName = 8;
constexpr std::size_t kMaxExtensionChars = 3;
constexpr uint8_t kFindAttributes = 0x16;  // hidden, system and directories

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsWildcard(char c) {
  return c == '?' || c == '*';
}

// Holds the critical-error vector for one check and records whether an error came.
class CriticalErrorTrap {
 public:
  CriticalErrorTrap() {
    platform::dos::GetVector(kCriticalErrorVector, savedSegment_, savedOffset_);
    platform::dos::SetVector(kCriticalErrorVector,
                             platform::dos::CurrentPsp() + seams::kLauncherCodeParagraphs,
                             kCriticalHandlerOffset);
  }
  ~CriticalErrorTrap() {
    platform::dos::SetVector(kCriticalErrorVector, savedSegment_, savedOffset_);
  }
  CriticalErrorTrap(const CriticalErrorTrap&) = delete;
  CriticalErrorTrap& operator=(const CriticalErrorTrap&) = delete;

  // Called after every DOS call; true when a critical error has happened so far.
  bool Happened() {
    const std::function<bool()>& probe = Launcher().seams.criticalErrorProbe;
    if (probe && probe()) happened_ = true;
    return happened_;
  }

 private:
  uint16_t savedSegment_ = 0;
  uint16_t savedOffset_ = 0;
  bool happened_ = false;
};

bool IsRoot(const std::string& driveAndDirectory) {
  return driveAndDirectory.size() == 3 && IsSeparator(driveAndDirectory[2]);
}

std::string WithoutTrailingSeparator(std::string path) {
  if (!IsRoot(path) && !path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

int16_t Analyse(std::string_view pathIn, uint16_t options, PathParts& parts,
                CriticalErrorTrap& trap) {
  using namespace pathbit;
  std::string_view path = pathIn;
  while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.remove_prefix(1);

  int16_t flags = 0;
  uint8_t driveNumber = 0;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = static_cast<char>(path[0] & ~0x20);
    if (static_cast<unsigned char>(letter) < 0x41 || static_cast<unsigned char>(letter) > 0x60)
      return patherror::kInvalidDriveLetter;
    flags |= kDrive;
    parts.Drive = std::string(1, letter) + ":";
    driveNumber = static_cast<uint8_t>(letter & 0x1F);
    path.remove_prefix(2);
  } else {
    const uint8_t current = platform::dos::CurrentDrive();
    parts.Drive = std::string(1, static_cast<char>('A' + current)) + ":";
    driveNumber = static_cast<uint8_t>(current + 1);
  }

  std::string current;
  if (platform::dos::CurrentDirectory(driveNumber, current) != platform::kDosOk || trap.Happened())
    return patherror::kInvalidDrive;
  const std::string savedDirectory = parts.Drive + "\\" + current;
  parts.Directory = "\\" + current;
  if (!IsSeparator(parts.Directory.back())) parts.Directory += '\\';

  if (!path.empty()) {
    std::size_t directoryLength = 0;
    if (const std::size_t sep = path.find_last_of("\\/"); sep != std::string_view::npos) {
      directoryLength = sep + 1;
      if (directoryLength > kMaxDirectoryPart) return patherror::kDirectoryTooLong;
      flags |= kDirectory;
      parts.Directory = std::string(path.substr(0, directoryLength));
      path.remove_prefix(directoryLength);
    }
    if (!path.empty() && path[0] == '.' && (path.size() == 1 || path[1] == '.')) {
      // Dots always name a directory: each dot past the second climbs one more level.
      flags |= kDirectory;
      const std::size_t budget = kMaxDirectoryPart - directoryLength;
      std::string appended;
      std::size_t dots = 0;
      for (char c : path) {
        if (c != '.') return patherror::kInvalidName;
        ++dots;
        appended += dots <= 2 ? "." : "\\..";
        if (appended.size() > budget) return patherror::kDirectoryTooLong;
      }
      appended += '\\';
      if (appended.size() > budget) return patherror::kDirectoryTooLong;
      parts.Directory += appended;
    } else {
      std::size_t i = 0;
      for (; i < path.size() && path[i] != '.'; ++i) {
        if (parts.Name.size() >= kMaxName) continue;
        parts.Name += path[i];
        flags |= kName;
        if (IsWildcard(path[i])) flags |= kWildcards;
      }
      if (i < path.size()) {
        flags |= kExtension;
        parts.Extension.assign(1, '.');  // a literal trips GCC 12's -Wrestrict
        for (++i; i < path.size() && parts.Extension.size() <= kMaxExtensionChars; ++i) {
          parts.Extension += path[i];
          if (IsWildcard(path[i])) flags |= kWildcards;
        }
      }
    }
  }

  if ((flags & kDirectory) != 0) {
    const std::string target = WithoutTrailingSeparator(parts.Drive + parts.Directory);
    const bool changed =
        platform::dos::ChangeDirectory(target) == platform::kDosOk && !trap.Happened();
    bool read = false;
    if (changed) {
      std::string absolute;
      read = platform::dos::CurrentDirectory(driveNumber, absolute) == platform::kDosOk &&
             !trap.Happened();
      if (read) parts.Directory = absolute.empty() ? "\\" : "\\" + absolute + "\\";
    }
    platform::dos::ChangeDirectory(savedDirectory);
    if (!changed || !read) return patherror::kDirectoryNotFound;
  }

  if ((flags & kWildcards) == 0) {
    if (!parts.Name.empty() || !parts.Extension.empty()) {
      platform::DosFindData found;
      const std::string target = parts.Drive + parts.Directory + parts.Name + parts.Extension;
      if (platform::dos::FindFirst(target, kFindAttributes, found) == platform::kDosOk &&
          !trap.Happened()) {
        const int16_t attributes = static_cast<int16_t>((found.attributes & 0x7F) << 8);
        if ((found.attributes & platform::attr::kDirectory) != 0) {
          if ((options & 1) == 0) {
            parts.Directory += parts.Name + parts.Extension + "\\";
            parts.Name.clear();
            parts.Extension.clear();
            flags = static_cast<int16_t>((flags & ~(kName | kExtension) & 0xFF) | kDirectory |
                                         attributes);
          }
        } else {
          flags = static_cast<int16_t>((flags & 0xFF) | kExists | attributes);
        }
      }
    } else {
      flags |= kDirectoryAttr;
      const std::string directory = parts.Drive + parts.Directory;
      if (!IsRoot(directory)) {
        uint8_t attributes = 0;
        if (platform::dos::GetAttributes(WithoutTrailingSeparator(directory), attributes) !=
                platform::kDosOk ||
            trap.Happened()) {
          return patherror::kDirectoryNotFound;
        }
        flags = static_cast<int16_t>((flags & 0xFF) | ((attributes & 0x7F) << 8));
      }
    }
  }
  return flags;
}

}  // namespace

int16_t CheckPath(std::string_view path, uint16_t options, PathParts& parts, std::string& full) {
  const std::string input(path.substr(0, 255));  // full may be the caller's path text
  parts = PathParts{};
  CriticalErrorTrap trap;
  int16_t result = Analyse(input, options, parts, trap);
  if (trap.Happened()) result = patherror::kCriticalError;
  full = result < 0 ? std::string() : parts.Drive + parts.Directory + parts.Name + parts.Extension;
  Lookup().LastPathParts = parts;
  return result;
}

}  // namespace launcher
