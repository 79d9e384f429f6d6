// The choice among the drop files a BBS may have written, and the reason for it in the
// debug log.
#include "kit/dropfile_choice.h"

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

// Finds out which drop files lie in the drop directory, picks one by a fixed order and sets the
// session up for it. ChooseDropFile probes the files, settles the node number, lets
// ChooseDropFileKind decide and returns the node digits in the form GetDorinfo takes. Its result
// also lies in session flags that GetDorinfo and ReadDorinfo test, so it has to run before them.
constexpr std::size_t kDoor32NodeLine = 11;
constexpr std::size_t kDorinfoNodeDigits = 2;

// DOOR32.SYS's node line, 0 when it has none that reads as a number.
uint16_t Door32Node(const std::string& name) {
  // Each line overwrites the one before, so the eleventh is left in the end. A file that cannot be
  // opened or read that far gives 0, which rules out a DORINFO file by node.
  TextFileReader file;
  if (file.Open(name) != platform::kDosOk) return 0;
  std::string line;
  for (std::size_t n = 1; n <= kDoor32NodeLine; ++n) {
    if (file.ReadLine(line) != platform::kDosOk) return 0;
  }
  file.Close();
  int errorPos = 0;
  const uint16_t node = dropfile::ValWord(StripLeading(StripTrailing(line)), errorPos);
  return errorPos == 0 ? node : 0;
}

// Three digits, as /N gives them.
std::string PadNode(uint16_t node) {
  // The cut to three digits also keeps 3 - size() from wrapping below zero. 7 gives "007".
  std::string digits = std::to_string(node).substr(0, 3);
  return std::string(3 - digits.size(), '0') + digits;
}

std::string Where(const std::string& dir) {
  return dir.empty() ? std::string("the current directory") : dir;
}

}  // namespace

// With DORINFO3.DEF and DOOR32.SYS both present for node 3, the DORINFO file is taken.
DropFileKind ChooseDropFileKind(const DropDirContents& contents) {
  if (contents.dorinfo1) return DropFileKind::kDorinfo1;
  if (contents.dorinfoOfNode) return DropFileKind::kDorinfoOfNode;
  if (contents.door32Sys) return DropFileKind::kDoor32Sys;
  if (contents.doorSys) return DropFileKind::kDoorSys;
  return DropFileKind::kNone;
}

std::string ChooseDropFile(std::string_view dropDirText) {
  DoorSession& s = Session();
  const std::string dropDirForm = DropDirForm(dropDirText);
  const std::string_view dropDir = dropDirForm;
  const std::string dir = dropDir.empty() ? std::string() : LocateDir(dropDir);

  DropDirContents contents;
  contents.dorinfo1 = FileExists(dir + "dorinfo1.def");
  contents.door32Sys = FileExists(dir + "door32.sys");
  contents.doorSys = FileExists(dir + "door.sys");

  uint16_t node = 1;
  std::string nodeSource;
  if (s.NodeFromSwitch) {
    int errorPos = 0;
    node = dropfile::ValWord(s.NodeText.str(), errorPos);
    nodeSource = "/N";
  } else if (contents.door32Sys && !contents.dorinfo1) {
    node = Door32Node(dir + "door32.sys");
    nodeSource = "DOOR32.SYS";
  }
  const std::string nodeDigits = std::to_string(node).substr(0, kDorinfoNodeDigits);
  const std::string dorinfoOfNode = "DORINFO" + nodeDigits + ".DEF";
  // Node 1 would be DORINFO1.DEF again and 0 means no usable number. So nodeSource is always
  // filled when this kind is chosen.
  contents.dorinfoOfNode = node > 1 && FileExists(dir + dorinfoOfNode);

  const bool exitInfo = FileExists(dir + "exitinfo.bbs");
  const std::string exitInfoText =
      exitInfo ? ", EXITINFO.BBS beside it" : ", no EXITINFO.BBS beside it";
  switch (ChooseDropFileKind(contents)) {
    case DropFileKind::kDorinfo1:
      DebugLog("Drop file: DORINFO1.DEF in " + Where(dir));
      return s.DorinfoNode.str();
    case DropFileKind::kDorinfoOfNode:
      // Otherwise ReadDorinfo would open dorinfo1.def whatever digits are returned.
      s.ForceDorinfo1 = false;
      if (!s.NodeFromSwitch) s.NodeText = PadNode(node);
      DebugLog("Drop file: " + dorinfoOfNode + " in " + Where(dir) + " (no DORINFO1.DEF; node " +
               std::to_string(node) + " from " + nodeSource + ")");
      return nodeDigits;
    case DropFileKind::kDoor32Sys:
      s.UseDoor32Sys = true;
      // Follows what is on disk, so CommonTail skips the sysop screen when there is no
      // EXITINFO.BBS. The DORINFO cases leave the setting alone.
      s.ReadExitInfo = exitInfo;
      DebugLog("Drop file: DOOR32.SYS in " + Where(dir) + " (no DORINFO1.DEF)" + exitInfoText);
      return s.DorinfoNode.str();
    case DropFileKind::kDoorSys:
      s.UseDoorSys = true;
      s.ReadExitInfo = exitInfo;
      DebugLog("Drop file: DOOR.SYS in " + Where(dir) + " (no DORINFO1.DEF or DOOR32.SYS)" +
               exitInfoText);
      return s.DorinfoNode.str();
    case DropFileKind::kNone:
      break;
  }
  // No flag is changed, so GetDorinfo's own reader reports the missing file.
  DebugLog("No DORINFO1.DEF, DOOR32.SYS or DOOR.SYS in " + Where(dir));
  return s.DorinfoNode.str();
}

}  // namespace kit
