// The drop-file reader's DOOR.SYS part: the three layouts told apart by the first line
// (GAP/PCBoard "COMn:", RemoteAccess 2.00 "COMn", RemoteAccess 1.11 the caller's name),
// and an EXITINFO.BBS beside it when the door reads one.
#include <array>
#include <string>

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/dos/dos.h"

namespace kit::dropfile {
namespace {

// Loads the caller's details from DOOR.SYS into the shared DoorSession. The first line alone
// decides the layout, which fixes how many further lines are read and which of the three readers
// copies them from the 1-based array. SplitUserName has to follow the reader, because it works on
// the UserName just stored. A missing file or a failed read ends the program before any session
// field is set here.
enum class DoorSysStyle { kGap, kRa200, kRa111 };

struct StyleInfo {
  std::size_t lineCount;
  const char* debugText;
};

// Indexed by the value of DoorSysStyle, so the entries must stay in the enum's order. Each count
// includes the first line and may not exceed kMostLines, which sizes the line array.
constexpr std::array<StyleInfo, 3> kStyles = {{
    {21, "Door.Sys is a GAP/PCBoard Style"},
    {31, "Door.Sys is RemoteAccess 2.00 Style"},
    {6, "Door.Sys is RemoteAccess 1.11 Style"},
}};
constexpr std::size_t kMostLines = 31;

// "COM1:" has its colon at index 4 and gives kGap, "COM1" is exactly four characters and gives
// kRa200, and a name such as "John Smith" falls through to kRa111.
DoorSysStyle StyleOf(const std::string& first) {
  if (first.size() >= 5 && first[4] == ':') return DoorSysStyle::kGap;
  if (first.size() == 4 && first.compare(0, 3, "COM") == 0) return DoorSysStyle::kRa200;
  return DoorSysStyle::kRa111;
}

// compare clamps the length to the text, so a line shorter than the prefix, even an empty one, is
// simply unequal.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

using Lines = NumberedLines<kMostLines>;

void ReadGap(const Lines& line) {
  DoorSession& s = Session();
  s.UserName = ProperCase(line[10]);
  if (line[1].find("COM0:") != std::string::npos) {
    s.LocalMode = true;
  } else {
    // Cuts the number out from between "COM" and the colon: "COM2:" becomes "2:", then "2", and
    // ComPort is stored as 1 because it counts from zero.
    std::string number = line[1].size() > 3 ? line[1].substr(3) : std::string();
    const std::size_t colon = number.find(':');
    if (colon != std::string::npos) number.erase(colon);
    int errorPos = 0;
    s.ComPort = static_cast<uint8_t>(ValInt(number, errorPos) - 1);
    s.LocalMode = false;
  }
  s.BaudText = line[5] + " BAUD,N,8,1";
  int errorPos = 0;
  s.TimeLeft = ValInt(line[19], errorPos);
  s.AnsiGraphics = StartsWith(line[20], "GR");
  s.Location = line[11];
  s.SecurityLevel = ValWord(line[15], errorPos);
}

void ReadRa200(const Lines& line) {
  DoorSession& s = Session();
  s.UserName = line[10];
  s.LocalMode = false;
  DebugLog("Port : |" + line[1] + "|");
  int errorPos = 0;
  // The fourth character exists because StyleOf picks this layout only for a first line of exactly
  // four characters.
  const int16_t port = ValInt(line[1].substr(3, 1), errorPos);
  if (port == 0) s.LocalMode = true;
  s.ComPort = static_cast<uint8_t>(port - 1);
  if (s.LocalMode) DebugLog("Local Mode");
  s.BaudText = line[2] + " BAUD,N,8,1";
  s.TimeLeft = ValInt(line[19], errorPos);
  DebugLog("Err  : " + IntText(static_cast<int16_t>(errorPos)));
  s.AnsiGraphics = StartsWith(line[20], "GR");
  s.Location = line[11];
  s.SecurityLevel = ValWord(line[15], errorPos);
}

void ReadRa111(const Lines& line) {
  DoorSession& s = Session();
  s.UserName = ProperCase(line[1]);
  s.LocalMode = false;
  DebugLog("Port : |" + line[2] + "|");
  int errorPos = 0;
  const int16_t port = ValInt(line[2], errorPos);
  if (errorPos != 0) {
    DebugLog("Error Converting Port Number : " + IntText(static_cast<int16_t>(errorPos)));
  }
  // Here the port is a bare number on its own line: 0 means a local caller and leaves ComPort
  // untouched, while 1 is stored as 0.
  if (port == 0) {
    s.LocalMode = true;
  } else {
    s.ComPort = static_cast<uint8_t>(port - 1);
  }
  if (s.LocalMode) DebugLog("Local Mode");
  s.BaudText = line[3] + " BAUD,N,8,1";
  s.TimeLeft = ValInt(line[4], errorPos);
  s.AnsiGraphics = StartsWith(line[5], "G");
  // This reader takes no location or security level from the file, so both get fixed values.
  s.Location = "Unknown";
  s.SecurityLevel = 0;
}

// Last name from the first blank on (the whole name without one); first name before it.
void SplitUserName() {
  DoorSession& s = Session();
  const std::string name = s.UserName.str();
  const std::size_t blank = name.find(' ');
  if (blank == std::string::npos) {
    s.UserLastName = name;
    s.UserFirstName = name;
    return;
  }
  // The blank stays with the last name: "John Smith" gives "John" and " Smith".
  s.UserLastName = name.substr(blank);
  const std::string first = name.substr(0, blank);
  // A name that starts with a blank has nothing before it, so the whole name serves as first name.
  s.UserFirstName = first.empty() ? name : first;
}

}  // namespace

void ReadDoorSys(std::string_view dropDir) {
  DoorSession& s = Session();
  std::string dir;
  if (!dropDir.empty()) {
    dir = LocateDir(dropDir, "drop directory");
    DebugLog("Looking for " + dir + "door.sys");
  }
  const std::string fileName = dir + "door.sys";
  TextFileReader file;
  OpenOrHalt(file, fileName);
  Lines line;
  ReadLineOrHalt(file, line[1]);

  const DoorSysStyle style = StyleOf(line[1]);
  const StyleInfo& info = kStyles[static_cast<std::size_t>(style)];
  DebugLog(info.debugText);
  for (std::size_t n = 2; n <= info.lineCount; ++n) ReadLineOrHalt(file, line[n]);

  s.BbsName = "BBS";
  s.SysopFirstName = "Sysop";
  s.SysopLastName.clear();
  s.SysopName = "Sysop";

  switch (style) {
    case DoorSysStyle::kGap:
      ReadGap(line);
      break;
    case DoorSysStyle::kRa200:
      ReadRa200(line);
      break;
    case DoorSysStyle::kRa111:
      ReadRa111(line);
      break;
  }
  SplitUserName();
  file.Close();
  DebugLog("Succesfully read Door.Sys");
  // An EXITINFO.BBS beside it is read as in DORINFO mode, from where it is, so that the
  // file display finds it again there.
  if (s.ReadExitInfo && FileExists(dir + "exitinfo.bbs")) {
    s.ExitPath = dir;
    ReadExitInfoBeside(false);
  }
}

}  // namespace kit::dropfile
