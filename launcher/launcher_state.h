// What the launcher keeps: the lookup state between runs (the command interpreter, the
// override environment, the parts of the last analysed path, the path check's
// critical-error flag), the executor's state record, save area and the vectors the door
// found at start-up. Everything in one owner with one reset, called at start-up and by tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/short_string.h"
#include "launcher/command_resolution.h"
#include "launcher/resident_part.h"

namespace launcher {

// Command resolution's state: resolved once, kept for the program's lifetime.
struct LookupState {
  kit::ShortString<255> ComspecPath;
  std::string ComspecArgs;  // at most 128 characters, then one blank
  // Replacement of the DOS environment (name=value texts); empty: the DOS environment.
  std::vector<std::string> OverrideEnvironment;
  PathParts LastPathParts;
  bool CriticalErrorSeen = false;  // set by CheckPath's critical-error handler
};

struct FarPointer {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

// What the door takes over at start-up and gives back while a child runs.
constexpr std::array<uint8_t, 4> kDoorVectors = {0x00, 0x1B, 0x23, 0x24};
using DoorVectorSet = std::array<FarPointer, kDoorVectors.size()>;

// The swapping executor's state for the run under way.
struct ExecutorState {
  resident::LauncherState state;
  std::array<uint8_t, resident::kSaveAreaSize> saveArea{};
  std::optional<DoorVectorSet> startupVectors;  // read by LauncherStartup
};

struct LauncherSession {
  LookupState lookup;
  ExecutorState executor;
};

LauncherSession& Launcher();
inline LookupState& Lookup() {
  return Launcher().lookup;
}

// Everything back to how a freshly started program has it.
void ResetLauncher();

}  // namespace launcher
