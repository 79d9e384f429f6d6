// The drop-file reader's DORINFO half (DORINFOn.DEF), and GetDorinfo, which reads the
// drop file the settings name and finishes the session set-up after it.
#include "kit/dropfile.h"

#include <array>

#include "kit/debug_log.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/base/caller_streams.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr std::size_t kDorinfoLines = 12;

// Full name from first and last name: proper-cased, the blank only when both are there.
std::string FullName(const std::string& first, const std::string& last) {
  return ProperCase(last.empty() ? first : first + " " + last);
}

void ReadDorinfo(std::string_view nodeDigits, std::string_view dropDir) {
  DoorSession& s = Session();
  s.DorinfoNode = nodeDigits.substr(0, 2);
  std::string fileName =
      s.ForceDorinfo1 ? std::string("dorinfo1.def") : "dorinfo" + s.DorinfoNode + ".def";
  std::string exitInfoName = "exitinfo.bbs";
  s.ExitPath.clear();
  if (!dropDir.empty()) {
    s.ExitPath = LocateDir(dropDir, "drop directory");
    fileName = s.ExitPath + fileName;
    exitInfoName = s.ExitPath + exitInfoName;
  }
  DebugLog("Searching For " + fileName);
  s.ExitInfoPath = exitInfoName;
  TextFileReader file;
  dropfile::OpenOrHalt(file, fileName);
  DebugLog("Reading Dorinfo");
  dropfile::NumberedLines<kDorinfoLines> line;
  for (std::size_t n = 1; n <= kDorinfoLines; ++n) {
    dropfile::ReadLineOrHalt(file, line[n]);
    line[n] = StripLeading(StripTrailing(line[n]));
  }
  file.Close();

  if (s.ReadExitInfo) dropfile::ReadExitInfoBeside(true);

  s.BbsName = UpCaseText(line[1]);
  s.SysopFirstName = line[2];
  s.SysopLastName = line[3];
  s.SysopName = FullName(line[2], line[3]);

  const std::string& port = line[4];
  if (port.find("COM0") != std::string::npos) {
    s.LocalMode = true;
  } else {
    int errorPos = 0;
    const std::string number = StripTrailing(port.size() > 3 ? port.substr(3) : std::string());
    s.ComPort = static_cast<uint8_t>(ValInt(number, errorPos) - 1);
    s.LocalMode = false;
  }

  s.BaudText = line[5];
  s.UserFirstName = line[7];
  s.UserLastName = line[8];
  s.UserName = FullName(line[7], line[8]);
  s.Location = line[9];
  s.AnsiGraphics = line[10] != "0";
  int errorPos = 0;
  s.SecurityLevel = dropfile::ValWord(line[11], errorPos);
  s.TimeLeft = ValInt(line[12], errorPos);
}

}  // namespace

namespace dropfile {

std::string DropFileName() {
  const DoorSession& s = Session();
  if (s.UseDoor32Sys) return s.ExitPath + "door32.sys";
  if (s.UseDoorSys) return s.ExitPath + "door.sys";
  return s.ExitPath +
         (s.ForceDorinfo1 ? std::string("dorinfo1.def") : "dorinfo" + s.DorinfoNode + ".def");
}

}  // namespace dropfile

void GetDorinfo(std::string_view nodeDigits, std::string_view dropDirText) {
  const std::string dropDirForm = DropDirForm(dropDirText);
  const std::string_view dropDir = dropDirForm;
  // UseDoor32Sys wins if both flags are set; with neither, the DORINFO reader is used.
  if (Session().UseDoor32Sys) {
    dropfile::ReadDoor32Sys(dropDir);
  } else if (Session().UseDoorSys) {
    dropfile::ReadDoorSys(dropDir);
  } else {
    ReadDorinfo(nodeDigits, dropDir);
  }
  // The console may show the sysop's screen on the door's own terminal now: the drop
  // file has said whether that terminal is the caller's.
  platform::caller_streams::DropFileRead();
  // Must follow both the reader and DropFileRead, as it may draw the sysop screen and the status
  // bar.
  dropfile::CommonTail();
}

}  // namespace kit
