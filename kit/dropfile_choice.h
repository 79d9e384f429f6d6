// Which drop file the door reads, from what its drop directory holds: DORINFO1.DEF as
// ever, else the DORINFO file of the node, else DOOR32.SYS, else DOOR.SYS; EXITINFO.BBS
// is read with the latter two only when it is there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

enum class DropFileKind : uint8_t { kDorinfo1, kDorinfoOfNode, kDoor32Sys, kDoorSys, kNone };

struct DropDirContents {
  bool dorinfo1 = false;
  bool dorinfoOfNode = false;  // DORINFO<n>.DEF for a node above 1
  bool door32Sys = false;
  bool doorSys = false;
};

DropFileKind ChooseDropFileKind(const DropDirContents& contents);

// Looks into dropDir, sets UseDoor32Sys, UseDoorSys, ForceDorinfo1 and ReadExitInfo for
// GetDorinfo, writes to the debug log which file it chose and why, and gives the node
// digits to pass to GetDorinfo. The node is /N's (NodeFromSwitch), else DOOR32.SYS's
// node line when there is one, else 1. With no drop file at all the settings stay those
// of DORINFO1.DEF, so GetDorinfo ends the program as it always has.
std::string ChooseDropFile(std::string_view dropDir);

}  // namespace kit
