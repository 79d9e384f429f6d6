// Command resolution: from a program name as a user or a configuration gives it to a full
// path and a program kind; the command interpreter from COMSPEC; the PATH search with
// .COM, .EXE and .BAT; and the path analyser CheckPath.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/short_string.h"

namespace launcher {

extern kit::ShortString<255> ComspecPath;
extern std::string ComspecArgs;  // at most 128 characters, then one blank
// Replacement of the DOS environment (name=value texts); empty: the DOS environment.
extern std::vector<std::string> OverrideEnvironment;

struct PathParts {
  std::string Drive;      // "C:"
  std::string Directory;  // "\DIR\" (at most 67)
  std::string Name;       // at most 8
  std::string Extension;  // "." and at most 3
};
extern PathParts LastPathParts;

enum ProgramKind : int16_t {
  kProgramNotFound = 0,
  kProgramFile = 1,
  kBatchFile = 2,
  kInterpreterOnly = 3,
  kNoInterpreter = -7,
};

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
// Start-up: override environment and ComspecPath emptied.
void ResetResolution();

}  // namespace launcher
