// The path analyser: splits a DOS path into drive, directory, name and extension, makes
// the directory absolute by changing into it and back, and reports what exists, with
// the critical-error interrupt answered "ignore" for the length of the check.
#include <string>

#include "launcher/command_resolution.h"
#include "launcher/launcher_state.h"
#include "platform/dos/critical_error.h"
#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/program_code.h"

namespace launcher {
namespace {

// Turns a path text into its parts and a word of flags. CheckPath clears the parts and holds a
// CriticalErrorTrap while Analyse works: it splits the text, lets DOS make the directory absolute
// by changing into it, then asks DOS what the result names. The low byte of the flags tells what
// was given or found and the high byte carries DOS attributes, while errors are negative. A
// critical error seen by the trap outranks whatever Analyse returned.
constexpr uint8_t kCriticalErrorVector = 0x24;
// The handler's address in the launcher's code, for vector 24h.
constexpr uint16_t kCriticalHandlerOffset = 0x0010;
// Counts the directory as typed, with its last separator but without the drive letter and colon.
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

// The handler: records that a critical error happened and lets the call go on.
uint8_t RecordCriticalError() {
  Lookup().CriticalErrorSeen = true;
  return platform::dos::kCriticalIgnore;
}

// Holds the critical-error vector and handler for one check and says whether an error came.
class CriticalErrorTrap {
 public:
  CriticalErrorTrap() {
    platform::memory::GetVector(kCriticalErrorVector, savedSegment_, savedOffset_);
    platform::memory::SetVector(kCriticalErrorVector, platform::memory::CodeSegment(),
                                kCriticalHandlerOffset);
    savedHandler_ = platform::dos::SetCriticalErrorHandler(RecordCriticalError);
    Lookup().CriticalErrorSeen = false;
  }
  ~CriticalErrorTrap() {
    platform::dos::SetCriticalErrorHandler(savedHandler_);
    platform::memory::SetVector(kCriticalErrorVector, savedSegment_, savedOffset_);
  }
  CriticalErrorTrap(const CriticalErrorTrap&) = delete;
  CriticalErrorTrap& operator=(const CriticalErrorTrap&) = delete;

  // Asked after every DOS call; true when a critical error has happened so far.
  static bool Happened() { return Lookup().CriticalErrorSeen; }

 private:
  uint16_t savedSegment_ = 0;
  uint16_t savedOffset_ = 0;
  platform::dos::CriticalErrorHandler savedHandler_ = nullptr;
};

bool IsRoot(const std::string& driveAndDirectory) {
  return driveAndDirectory.size() == 3 && IsSeparator(driveAndDirectory[2]);
}

std::string WithoutTrailingSeparator(std::string path) {
  // "C:\DIR\" becomes "C:\DIR", but "C:\" keeps its separator, because "C:" alone means the
  // current directory of that drive and not its root.
  if (!IsRoot(path) && !path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

// One analysis under way: what is left of the path text and what was found so far.
struct Analysis {
  Analysis(std::string_view path, PathParts& into) : rest(path), parts(into) {}

  std::string_view rest;
  PathParts& parts;
  int16_t flags = 0;
  uint8_t driveNumber = 0;          // 1 = A:
  std::string savedDirectory;       // the drive's current directory, to come back to
  std::size_t directoryLength = 0;  // of the directory part given in the path
};

// Puts the drive's current directory back when the check leaves, however it leaves.
class DirectoryReturn {
 public:
  explicit DirectoryReturn(const std::string& directory) : directory_(directory) {}
  ~DirectoryReturn() { platform::dos::ChangeDirectory(directory_); }
  DirectoryReturn(const DirectoryReturn&) = delete;
  DirectoryReturn& operator=(const DirectoryReturn&) = delete;

 private:
  const std::string& directory_;
};

std::string_view DropLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// "X:" in front, or the current drive. False for a letter outside A to the backquote.
bool TakeDrive(Analysis& a) {
  if (a.rest.size() >= 2 && a.rest[1] == ':') {
    const char letter = static_cast<char>(a.rest[0] & ~0x20);
    if (static_cast<unsigned char>(letter) < 0x41 || static_cast<unsigned char>(letter) > 0x60)
      return false;
    a.flags |= pathbit::kDrive;
    a.parts.Drive = std::string(1, letter) + ":";
    a.driveNumber = static_cast<uint8_t>(letter & 0x1F);
    a.rest.remove_prefix(2);
  } else {
    const uint8_t current = platform::dos::CurrentDrive();
    a.parts.Drive = std::string(1, static_cast<char>('A' + current)) + ":";
    a.driveNumber = static_cast<uint8_t>(current + 1);
  }
  return true;
}

// The drive's current directory: the directory part until the path gives one.
bool ReadCurrentDirectory(Analysis& a, CriticalErrorTrap& trap) {
  std::string current;
  if (platform::dos::CurrentDirectory(a.driveNumber, current) != platform::kDosOk ||
      trap.Happened())
    return false;
  a.savedDirectory = a.parts.Drive + "\\" + current;
  a.parts.Directory = "\\" + current;
  if (!IsSeparator(a.parts.Directory.back())) a.parts.Directory += '\\';
  return true;
}

// Everything up to the last separator is the directory part.
bool TakeDirectory(Analysis& a) {
  const std::size_t sep = a.rest.find_last_of("\\/");
  if (sep == std::string_view::npos) return true;
  a.directoryLength = sep + 1;
  if (a.directoryLength > kMaxDirectoryPart) return false;
  a.flags |= pathbit::kDirectory;
  a.parts.Directory = std::string(a.rest.substr(0, a.directoryLength));
  a.rest.remove_prefix(a.directoryLength);
  return true;
}

bool StartsWithDots(std::string_view last) {
  return !last.empty() && last[0] == '.' && (last.size() == 1 || last[1] == '.');
}

// Dots always name a directory: each dot past the second climbs one more level.
int16_t ExpandDots(Analysis& a) {
  a.flags |= pathbit::kDirectory;
  const std::size_t budget = kMaxDirectoryPart - a.directoryLength;
  std::string appended;
  std::size_t dots = 0;
  for (char c : a.rest) {
    if (c != '.') return patherror::kInvalidName;
    ++dots;
    appended += dots <= 2 ? "." : "\\..";
    if (appended.size() > budget) return patherror::kDirectoryTooLong;
  }
  appended += '\\';
  if (appended.size() > budget) return patherror::kDirectoryTooLong;
  a.parts.Directory += appended;
  return 0;
}

// Name up to the first dot (8 kept), then the extension (3 kept), noting wildcards.
void TakeNameAndExtension(Analysis& a) {
  using namespace pathbit;
  const std::string_view last = a.rest;
  std::size_t i = 0;
  for (; i < last.size() && last[i] != '.'; ++i) {
    if (a.parts.Name.size() >= kMaxName) continue;
    a.parts.Name += last[i];
    a.flags |= kName;
    if (IsWildcard(last[i])) a.flags |= kWildcards;
  }
  if (i < last.size()) {
    a.flags |= kExtension;
    a.parts.Extension.assign(1, '.');  // a literal trips GCC 12's -Wrestrict
    for (++i; i < last.size() && a.parts.Extension.size() <= kMaxExtensionChars; ++i) {
      a.parts.Extension += last[i];
      if (IsWildcard(last[i])) a.flags |= kWildcards;
    }
  }
}

// Changes into the directory part and reads it back as an absolute path.
bool MakeDirectoryAbsolute(Analysis& a, CriticalErrorTrap& trap) {
  const std::string target = WithoutTrailingSeparator(a.parts.Drive + a.parts.Directory);
  const DirectoryReturn back(a.savedDirectory);
  if (platform::dos::ChangeDirectory(target) != platform::kDosOk || trap.Happened()) return false;
  std::string absolute;
  if (platform::dos::CurrentDirectory(a.driveNumber, absolute) != platform::kDosOk ||
      trap.Happened())
    return false;
  a.parts.Directory = absolute.empty() ? "\\" : "\\" + absolute + "\\";
  return true;
}

// A name or extension: whether it exists and its attributes; a directory of that name
// is folded into the directory part unless option bit 0 keeps it as the name.
void ProbeFile(Analysis& a, uint16_t options, CriticalErrorTrap& trap) {
  using namespace pathbit;
  PathParts& parts = a.parts;
  platform::DosFindData found;
  const std::string target = parts.Drive + parts.Directory + parts.Name + parts.Extension;
  if (platform::dos::FindFirst(target, kFindAttributes, found) != platform::kDosOk ||
      trap.Happened())
    return;
  const int16_t attributes = static_cast<int16_t>((found.attributes & 0x7F) << 8);
  if ((found.attributes & platform::attr::kDirectory) != 0) {
    if ((options & 1) == 0) {
      parts.Directory += parts.Name + parts.Extension + "\\";
      parts.Name.clear();
      parts.Extension.clear();
      a.flags =
          static_cast<int16_t>((a.flags & ~(kName | kExtension) & 0xFF) | kDirectory | attributes);
    }
  } else {
    a.flags = static_cast<int16_t>((a.flags & 0xFF) | kExists | attributes);
  }
}

// A bare directory: its attributes (a root has none). False when it has none to give.
bool ProbeDirectory(Analysis& a, CriticalErrorTrap& trap) {
  a.flags |= pathbit::kDirectoryAttr;
  const std::string directory = a.parts.Drive + a.parts.Directory;
  if (IsRoot(directory)) return true;
  uint8_t attributes = 0;
  if (platform::dos::GetAttributes(WithoutTrailingSeparator(directory), attributes) !=
          platform::kDosOk ||
      trap.Happened())
    return false;
  a.flags = static_cast<int16_t>((a.flags & 0xFF) | ((attributes & 0x7F) << 8));
  return true;
}

int16_t Analyse(std::string_view path, uint16_t options, PathParts& parts,
                CriticalErrorTrap& trap) {
  Analysis a(DropLeadingBlanks(path), parts);
  if (!TakeDrive(a)) return patherror::kInvalidDriveLetter;
  if (!ReadCurrentDirectory(a, trap)) return patherror::kInvalidDrive;
  if (!a.rest.empty()) {
    if (!TakeDirectory(a)) return patherror::kDirectoryTooLong;
    if (StartsWithDots(a.rest)) {
      if (const int16_t error = ExpandDots(a); error != 0) return error;
    } else {
      TakeNameAndExtension(a);
    }
  }
  if ((a.flags & pathbit::kDirectory) != 0 && !MakeDirectoryAbsolute(a, trap))
    return patherror::kDirectoryNotFound;
  if ((a.flags & pathbit::kWildcards) != 0) return a.flags;
  if (!parts.Name.empty() || !parts.Extension.empty()) {
    ProbeFile(a, options, trap);
  } else if (!ProbeDirectory(a, trap)) {
    return patherror::kDirectoryNotFound;
  }
  return a.flags;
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
