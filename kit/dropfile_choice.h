// Which drop file the door reads, from what its drop directory holds: DORINFO1.DEF as
// ever, else the DORINFO file of the node, else DOOR32.SYS, else DOOR.SYS; EXITINFO.BBS
// is read with the latter two only when it is there. A BBS may leave the files of earlier
// calls beside this call's (it deletes none) or write every kind it knows at once, so
// only the newest files take part, and a DORINFO file without its EXITINFO.BBS gives way
// to a DOOR32.SYS or DOOR.SYS written with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class DropFileKind : uint8_t { kDorinfo1, kDorinfoOfNode, kDoor32Sys, kDoorSys, kNone };

// How much older than another a file may be and still count as written with it: DOS
// stamps files to 2 s.
constexpr int64_t kSameCallSlackMs = 2000;

// True when a file of olderMs was written more than the slack before one of newerMs.
constexpr bool OlderThanTheCall(int64_t olderMs, int64_t newerMs) {
  return newerMs - olderMs > kSameCallSlackMs;
}

// The host modification times (ms) of the files that are there; none for one that is not.
struct DropDirContents {
  std::optional<int64_t> dorinfo1;
  std::optional<int64_t> dorinfoOfNode;  // DORINFO<n>.DEF for a node above 1
  std::optional<int64_t> door32Sys;
  std::optional<int64_t> doorSys;
  std::optional<int64_t> exitInfo;
  bool exitInfoShort = false;  // shorter than one record
};

enum class PassOverReason : uint8_t {
  kOlder,       // more than the slack older than the newest drop file
  kNoExitInfo,  // a DORINFO file whose EXITINFO.BBS is missing, older or short
};

struct PassedOver {
  DropFileKind kind = DropFileKind::kNone;
  PassOverReason reason = PassOverReason::kOlder;
};

struct DropFileChoice {
  DropFileKind kind = DropFileKind::kNone;
  DropFileKind newest = DropFileKind::kNone;  // the first in order of the newest files
  std::vector<PassedOver> passedOver;         // in the order of the files
  // EXITINFO.BBS is there but more than the slack older than the chosen file.
  bool exitInfoOlder = false;
};

DropFileChoice ChooseDropFileKind(const DropDirContents& contents);

// Looks into dropDir, sets UseDoor32Sys, UseDoorSys, ForceDorinfo1 and ReadExitInfo for
// GetDorinfo, names on standard error the files it passed over, writes to the debug log
// which file it chose and why, and gives the node digits to pass to GetDorinfo. The node
// is /N's (NodeFromSwitch), else DOOR32.SYS's node line when there is one, else 1. With
// no drop file at all the settings stay those of DORINFO1.DEF, so GetDorinfo ends the
// program as it always has.
std::string ChooseDropFile(std::string_view dropDir);

}  // namespace kit
