// EXITINFO.BBS beside the drop file: its first record into the session (flags, screen
// length), and what is told of one older than the drop file or shorter than a record.
#include <array>
#include <cstdint>
#include <string>

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/dropfile_choice.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_ops.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr std::size_t kFlagsOffset = 677;
constexpr std::size_t kScreenLengthOffset = 723;

uint16_t ReadWord(const std::array<uint8_t, kExitInfoSize>& record, std::size_t offset) {
  return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}

void ReadExitInfoRecord(const std::string& name) {
  DoorSession& s = Session();
  if (!ReadExitInfoFile(name)) return;
  const auto& record = s.ExitInfo;
  for (std::size_t set = 0; set < s.FlagsText.size(); ++set) {
    s.FlagsText[set] = FlagText(record[kFlagsOffset + set]);
  }
  const uint16_t screenLength = ReadWord(record, kScreenLengthOffset);
  if (screenLength > 0) s.ScreenLength = static_cast<uint8_t>(screenLength & 0xFF);
}

}  // namespace

namespace dropfile {

std::string SecondsText(int64_t ms) {
  constexpr int64_t kMsPerSecond = 1000;
  return std::to_string(ms / kMsPerSecond) + " s";
}

std::string OlderExitInfoText(const std::string& hostDir, int64_t olderByMs,
                              const std::string& dropFile) {
  return "EXITINFO.BBS in " + hostDir + " taken as not there: " + SecondsText(olderByMs) +
         " older than " + dropFile;
}

void ReadExitInfoBeside(bool required) {
  DoorSession& s = Session();
  const std::string name = s.ExitPath + "exitinfo.bbs";
  DebugLog("Searching for " + name);
  s.ExitInfoPath = name;
  if (!FileExists(name)) {
    DebugLog("Could not find " + name);
    if (required) HaltForMissing(name, kExitInfoNotFound);
    return;
  }
  // One left by an earlier call would give this caller another's flags and counters.
  const std::string dropFile = DropFileName();
  int64_t exitInfoMs = 0;
  int64_t dropFileMs = 0;
  if (platform::dos::HostModifiedMs(name, exitInfoMs) == platform::kDosOk &&
      platform::dos::HostModifiedMs(dropFile, dropFileMs) == platform::kDosOk &&
      OlderThanTheCall(exitInfoMs, dropFileMs)) {
    const std::string told =
        OlderExitInfoText(HostDirectoryOf(name), dropFileMs - exitInfoMs, NameOf(dropFile));
    if (required) HaltForMissing(name, kExitInfoNotFound, told);
    platform::Tell(told);
    s.ReadExitInfo = false;
    return;
  }
  DebugLog("Reading EXITINFO.BBS");
  ReadExitInfoRecord(name);
}

}  // namespace dropfile

bool ReadExitInfoFile(const std::string& name) {
  platform::DosHandle handle = 0;
  const uint16_t opened = platform::dos::Open(
      name, platform::openmode::kReadWrite | platform::openmode::kDenyNone, handle);
  if (opened != platform::kDosOk) RunError(opened);
  std::array<uint8_t, kExitInfoSize> record{};
  uint32_t done = 0;
  const uint16_t result = platform::dos::Read(handle, record.data(), kExitInfoSize, done);
  platform::dos::Close(handle);
  if (result != platform::kDosOk) RunError(result);
  if (done < kExitInfoSize) {
    // Another BBS's record of the same name (one of 903 bytes holds the caller's name at
    // 241): nothing in it lies where this record's fields do.
    const std::string told = "EXITINFO.BBS in " + dropfile::HostDirectoryOf(name) + " is " +
                             std::to_string(done) + " bytes, shorter than a record of " +
                             std::to_string(kExitInfoSize) + ": going on without it";
    platform::Tell(told);
    Session().ReadExitInfo = false;
    return false;
  }
  Session().ExitInfo = record;
  return true;
}

}  // namespace kit
