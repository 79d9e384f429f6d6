// The choice among the drop files a BBS may have written, the files passed over named on
// standard error, and the reason for the choice in the debug log.
#include "kit/dropfile_choice.h"

#include <array>

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/base/caller_streams.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

// Decides which drop file in a directory belongs to the present call and sets the session up to
// read it. ChooseDropFile collects modification times into a DropDirContents, and
// ChooseDropFileKind picks from those times alone without touching the disk. ChooseDropFile then
// tells the sysop what was passed over, sets the session's flags for the chosen kind and returns
// the node digits for the DORINFO name. The choice has to come before GetDorinfo, which branches
// on those flags. The numeric order of DropFileKind is both the order of preference and the index
// into the times and names arrays.
constexpr std::size_t kDoor32NodeLine = 11;
// ReadDorinfo cuts its node digits to two as well, so both arrive at the same file name.
constexpr std::size_t kDorinfoNodeDigits = 2;
constexpr std::size_t kKinds = 4;

// DOOR32.SYS's node line, 0 when it has none that reads as a number.
uint16_t Door32Node(const std::string& name) {
  // A file that cannot be opened, ends before the node line or holds no number there gives 0,
  // which the caller treats as no node file to look for.
  TextFileReader file;
  if (file.Open(name) != platform::kDosOk) return 0;
  std::string line;
  // Each pass overwrites line, so after the loop it holds the last one read, the node line.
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
  // 7 becomes "007" and 1234 is cut to "123". The cut also keeps the subtraction below from going
  // under zero.
  std::string digits = std::to_string(node).substr(0, 3);
  return std::string(3 - digits.size(), '0') + digits;
}

// For message text; paths are built from the directory itself, where empty means the current one.
std::string Where(const std::string& dir) {
  return dir.empty() ? std::string("the current directory") : dir;
}

// The file's host modification time; none when it is not there.
std::optional<int64_t> Seen(const std::string& name) {
  // A file whose time cannot be read counts as absent too, since the choice rests on comparing
  // times.
  if (!FileExists(name)) return std::nullopt;
  int64_t modifiedMs = 0;
  if (platform::dos::HostModifiedMs(name, modifiedMs) != platform::kDosOk) return std::nullopt;
  return modifiedMs;
}

bool ShorterThanARecord(const std::string& name) {
  constexpr uint8_t kAnyAttribute = 0x3F;
  platform::DosFindData found;
  // The size comes from the directory entry, without opening the file. Exactly one record is long
  // enough, and a file that is not found is not called short.
  return platform::dos::FindFirst(name, kAnyAttribute, found) == platform::kDosOk &&
         found.size < kExitInfoSize;
}

std::size_t Index(DropFileKind kind) {
  return static_cast<std::size_t>(kind);
}

bool IsDorinfo(DropFileKind kind) {
  return kind == DropFileKind::kDorinfo1 || kind == DropFileKind::kDorinfoOfNode;
}

// The order must match DropFileKind's values, because Index turns a kind straight into a position
// here and in the names array.
std::array<std::optional<int64_t>, kKinds> TimesOf(const DropDirContents& contents) {
  return {contents.dorinfo1, contents.dorinfoOfNode, contents.door32Sys, contents.doorSys};
}

// "no A or B" for the files ahead of the chosen one that are not there, "C passed over"
// for those that are.
std::string AheadText(DropFileKind chosen, const DropDirContents& contents,
                      const std::array<std::string, kKinds>& names) {
  // With DOOR.SYS chosen, DORINFO1.DEF absent and DOOR32.SYS present, the result is "no
  // DORINFO1.DEF; DOOR32.SYS passed over". With both absent it is "no DORINFO1.DEF or DOOR32.SYS".
  const auto times = TimesOf(contents);
  std::string absent;
  std::string passed;
  for (DropFileKind kind : {DropFileKind::kDorinfo1, DropFileKind::kDoor32Sys}) {
    // Stopping here works because the list above runs in the order of the kinds' values.
    if (Index(kind) >= Index(chosen)) break;
    std::string& list = times[Index(kind)] ? passed : absent;
    list += (list.empty() ? "" : times[Index(kind)] ? " and " : " or ") + names[Index(kind)];
  }
  std::string text = absent.empty() ? std::string() : "no " + absent;
  if (!passed.empty()) text += (text.empty() ? "" : "; ") + passed + " passed over";
  return text;
}

}  // namespace

DropFileChoice ChooseDropFileKind(const DropDirContents& contents) {
  DropFileChoice choice;
  const auto times = TimesOf(contents);
  std::optional<int64_t> newest;
  for (std::size_t k = 0; k < kKinds; ++k) {
    // The strict comparison leaves the earlier kind as newest when two times are equal.
    if (times[k] && (!newest || *times[k] > *newest)) {
      newest = times[k];
      choice.newest = static_cast<DropFileKind>(k);
    }
  }
  if (!newest) return choice;

  const auto fresh = [&](DropFileKind kind) {
    const auto& time = times[Index(kind)];
    return time && !OlderThanTheCall(*time, *newest);
  };
  const bool otherFamily = fresh(DropFileKind::kDoor32Sys) || fresh(DropFileKind::kDoorSys);
  const auto withExitInfo = [&](int64_t time) {
    return contents.exitInfo && !contents.exitInfoShort &&
           !OlderThanTheCall(*contents.exitInfo, time);
  };
  for (std::size_t k = 0; k < kKinds; ++k) {
    const auto kind = static_cast<DropFileKind>(k);
    if (!times[k]) continue;
    // Tested before asking whether a choice was made, so stale files are reported even when they
    // rank behind the chosen one.
    if (!fresh(kind)) {
      choice.passedOver.push_back({kind, PassOverReason::kOlder});
      continue;
    }
    // A fresh file ranking behind the chosen one is skipped without being listed as passed over.
    if (choice.kind != DropFileKind::kNone) continue;
    // otherFamily means a fresh DOOR32.SYS or DOOR.SYS follows later in the loop, so passing
    // DORINFO over here cannot end with nothing chosen.
    if (IsDorinfo(kind) && otherFamily && !withExitInfo(*times[k])) {
      choice.passedOver.push_back({kind, PassOverReason::kNoExitInfo});
      continue;
    }
    choice.kind = kind;
  }
  if (choice.kind != DropFileKind::kNone && contents.exitInfo) {
    // Compared with the chosen file, not the newest one, since those two are read together.
    choice.exitInfoOlder = OlderThanTheCall(*contents.exitInfo, *times[Index(choice.kind)]);
  }
  return choice;
}

// Returns the digits for the DORINFO file name: those of the node's own file when that is chosen,
// otherwise the session's DorinfoNode unchanged.
std::string ChooseDropFile(std::string_view dropDirText) {
  DoorSession& s = Session();
  const std::string dropDirForm = DropDirForm(dropDirText);
  const std::string_view dropDir = dropDirForm;
  // LocateDir's result ends in a backslash, so file names are appended directly; an empty dir
  // leaves them relative to the current directory.
  const std::string dir = dropDir.empty() ? std::string() : LocateDir(dropDir, "drop directory");

  DropDirContents contents;
  contents.dorinfo1 = Seen(dir + "dorinfo1.def");
  contents.door32Sys = Seen(dir + "door32.sys");
  contents.doorSys = Seen(dir + "door.sys");

  uint16_t node = 1;
  std::string nodeSource;
  // The /N switch outranks DOOR32.SYS. With neither, the node stays 1 and no DORINFO file of
  // another node is looked for.
  if (s.NodeFromSwitch) {
    int errorPos = 0;
    node = dropfile::ValWord(s.NodeText.str(), errorPos);
    nodeSource = "/N";
  } else if (contents.door32Sys) {
    node = Door32Node(dir + "door32.sys");
    nodeSource = "DOOR32.SYS";
  }
  // Node 123 gives "12" and so DORINFO12.DEF.
  const std::string nodeDigits = std::to_string(node).substr(0, kDorinfoNodeDigits);
  const std::string dorinfoOfNode = "DORINFO" + nodeDigits + ".DEF";
  // Node 1's file is DORINFO1.DEF, already looked at above, and 0 stands for an unreadable node
  // line.
  if (node > 1) contents.dorinfoOfNode = Seen(dir + dorinfoOfNode);

  contents.exitInfo = Seen(dir + "exitinfo.bbs");
  contents.exitInfoShort = contents.exitInfo && ShorterThanARecord(dir + "exitinfo.bbs");

  const DropFileChoice choice = ChooseDropFileKind(contents);
  // Only a DOOR32.SYS can put the caller on the door's own terminal: with any other, the
  // sysop may see it from now on, and read what is told below.
  if (choice.kind != DropFileKind::kDoor32Sys) platform::caller_streams::DropFileRead();
  const std::array<std::string, kKinds> names = {"DORINFO1.DEF", dorinfoOfNode, "DOOR32.SYS",
                                                 "DOOR.SYS"};
  const auto times = TimesOf(contents);
  const std::string hostDir = dropfile::HostDirectoryOf(dir);
  // Told to the sysop, and so to the debug log too once it is on.
  const auto tell = [](const std::string& text) { platform::Tell(text); };
  for (const PassedOver& passed : choice.passedOver) {
    const std::string name = names[Index(passed.kind)] + " in " + hostDir + " passed over";
    // Holds a value, because ChooseDropFileKind passes over just those files that have a time. The
    // newest kind is set as well whenever the list is not empty.
    const int64_t time = *times[Index(passed.kind)];
    if (passed.reason == PassOverReason::kOlder) {
      tell(name + ": " + dropfile::SecondsText(*times[Index(choice.newest)] - time) +
           " older than " + names[Index(choice.newest)] + ", left by an earlier call");
      continue;
    }
    // The three texts follow the three ways withExitInfo can fail: absent, too short, or older
    // than the DORINFO file.
    std::string why = "no EXITINFO.BBS beside it";
    if (contents.exitInfo && contents.exitInfoShort) {
      why = "the EXITINFO.BBS beside it is shorter than a record";
    } else if (contents.exitInfo) {
      why = "the EXITINFO.BBS beside it is " + dropfile::SecondsText(time - *contents.exitInfo) +
            " older";
    }
    tell(name + " for " + names[Index(choice.kind)] + ": " + why);
  }

  // Length is not tested here, so a current but short EXITINFO.BBS still leaves ReadExitInfo on.
  const bool exitInfo = contents.exitInfo.has_value() && !choice.exitInfoOlder;
  const std::string exitInfoText =
      exitInfo ? ", EXITINFO.BBS beside it" : ", no EXITINFO.BBS beside it";
  const auto ahead = [&](DropFileKind kind) { return AheadText(kind, contents, names); };
  const auto tellOlderExitInfo = [&](DropFileKind kind) {
    // The flag is set just when an EXITINFO.BBS exists, so both times below hold values.
    if (!choice.exitInfoOlder) return;
    tell(dropfile::OlderExitInfoText(hostDir, *times[Index(kind)] - *contents.exitInfo,
                                     names[Index(kind)]));
  };
  switch (choice.kind) {
    case DropFileKind::kDorinfo1:
      // The drop file the door has always read: the debug log has its own lines for it.
      return s.DorinfoNode.str();
    case DropFileKind::kDorinfoOfNode:
      // Left on, this flag would make ReadDorinfo open dorinfo1.def whatever digits it was given.
      s.ForceDorinfo1 = false;
      // Comes before DebugLog, which builds the log's file name from NodeText. A node given by /N
      // is already there and is kept.
      if (!s.NodeFromSwitch) s.NodeText = PadNode(node);
      DebugLog("Drop file: " + dorinfoOfNode + " in " + Where(dir) + " (" + ahead(choice.kind) +
               "; node " + std::to_string(node) + " from " + nodeSource + ")");
      return nodeDigits;
    case DropFileKind::kDoor32Sys:
      // GetDorinfo tests this flag first, ahead of UseDoorSys.
      s.UseDoor32Sys = true;
      s.ReadExitInfo = exitInfo;
      tellOlderExitInfo(choice.kind);
      DebugLog("Drop file: DOOR32.SYS in " + Where(dir) + " (" + ahead(choice.kind) + ")" +
               exitInfoText);
      return s.DorinfoNode.str();
    case DropFileKind::kDoorSys:
      s.UseDoorSys = true;
      s.ReadExitInfo = exitInfo;
      tellOlderExitInfo(choice.kind);
      DebugLog("Drop file: DOOR.SYS in " + Where(dir) + " (" + ahead(choice.kind) + ")" +
               exitInfoText);
      return s.DorinfoNode.str();
    case DropFileKind::kNone:
      break;
  }
  // No flag is changed, so GetDorinfo goes on to the reader the session already names, and a
  // missing file is dealt with there.
  DebugLog("No DORINFO1.DEF, DOOR32.SYS or DOOR.SYS in " + Where(dir));
  return s.DorinfoNode.str();
}

}  // namespace kit
