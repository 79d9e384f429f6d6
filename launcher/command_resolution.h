// Command resolution: from a program name as a user or a configuration gives it to a full
// path and a program kind; the command interpreter from COMSPEC; the PATH search with
// .COM, .EXE and .BAT; and the path analyser CheckPath.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct PathParts {
  std::string Drive;      // "C:"
  std::string Directory;  // "\DIR\" (at most 67)
  std::string Name;       // at most 8
  std::string Extension;  // "." and at most 3
};

// The lookup state (ComspecPath, ComspecArgs, OverrideEnvironment, LastPathParts) lives
// in launcher_state.h.

enum ProgramKind : int16_t {
  kProgramNotFound = 0,
  kProgramFile = 1,
  kBatchFile = 2,
  kInterpreterOnly = 3,
  kNoInterpreter = -7,
};

// CheckPath errors: its negative results.
namespace patherror {
// The drive's current directory cannot be read.
constexpr int16_t kInvalidDrive = -1;
// No way into the directory, or a bare directory without attributes.
constexpr int16_t kDirectoryNotFound = -2;
// Dots misused in the last part; for a program also no name, or wildcards.
constexpr int16_t kInvalidName = -3;
constexpr int16_t kInvalidDriveLetter = -4;
// More than 66 characters of directory, also after the dots are expanded.
constexpr int16_t kDirectoryTooLong = -5;
// A DOS critical error happened during the check.
constexpr int16_t kCriticalError = -6;
}  // namespace patherror

// CheckPath result bits.
namespace pathbit {
constexpr int16_t kWildcards = 0x0001;
constexpr int16_t kExtension = 0x0002;
constexpr int16_t kName = 0x0004;
constexpr int16_t kDirectory = 0x0008;
constexpr int16_t kDrive = 0x0010;
constexpr int16_t kExists = 0x0020;
constexpr int16_t kReadOnlyAttr = 0x0100;
constexpr int16_t kDirectoryAttr = 0x1000;
}  // namespace pathbit

std::string GetEnvVar(std::string_view name);
uint16_t FirstOf(std::string_view text, std::string_view set);
void ResolveComspec();
// name is replaced in place by the full path found (empty after a CheckPath error).
int16_t ResolveProgram(std::string& name);
int16_t TryExtensions(std::string& name);
int16_t CheckPath(std::string_view path, uint16_t options, PathParts& parts, std::string& full);
bool FileExists(std::string_view path);

}  // namespace launcher
