// DoorSession: the one record in which the kit keeps everything it knows about the call
// (caller, line, BBS, paths, node, settings, host and video). Text fields keep their
// capacities; booleans are plain bools. Start values are those of the kit's start-up.
#pragma once

#include <array>
#include <cstdint>

#include "kit/short_string.h"

namespace kit {

constexpr std::size_t kExitInfoSize = 2363;

struct DoorSession {
  // Caller.
  ShortString<35> UserName;
  ShortString<35> UserFirstName;
  ShortString<35> UserLastName;
  ShortString<255> Location;
  uint16_t SecurityLevel = 0;
  int16_t TimeLeft = 5;
  bool AnsiGraphics = false;
  std::array<ShortString<8>, 4> FlagsText;
  uint8_t ScreenLength = 24;

  // Line.
  ShortString<35> BaudText;
  uint8_t ComPort = 0;
  bool LocalMode = true;

  // BBS.
  ShortString<255> BbsName;
  ShortString<35> SysopFirstName;
  ShortString<35> SysopLastName;
  ShortString<35> SysopName;
  ShortString<40> BbsType;

  // Files and directories.
  ShortString<79> ExitPath;
  ShortString<255> ExitInfoPath;
  std::array<uint8_t, kExitInfoSize> ExitInfo{};
  ShortString<67> ProgramDir;
  ShortString<45> SemaphoreDir;
  ShortString<45> OnlineMessageName;
  ShortString<5> LogBaseName = "ERROR";

  // Node.
  ShortString<3> NodeText = "001";
  ShortString<3> DorinfoNode = "1";
  bool NodeFromSwitch = false;  // NodeText is /N's: a drop file's node line leaves it

  // Settings.
  bool UseDoorSys = false;
  bool UseDoor32Sys = false;  // read DOOR32.SYS (before UseDoorSys)
  bool ForceDorinfo1 = true;
  bool ReadExitInfo = true;
  bool ShowSysopInfo = true;
  bool StatusBarOn = false;
  bool DebugMode = false;
  bool OutBuffOn = false;
  bool KeepPortOpen = true;
  bool SysopKeys = false;
  bool UserKeys = false;
  bool Ra110Mode = false;
  bool Ra200Mode = false;
  bool Qbbs275Mode = false;
  bool Qbbs276Mode = false;
  bool Qbbs280Mode = false;
  bool MultiNode = false;
  bool RaxitCheck = false;
  ShortString<20> ProgramName;
  ShortString<10> StartTime;
  ShortString<20> StartDate;

  // Host and video.
  uint16_t VideoSegment = 0xB800;
  uint16_t VideoOffset = 0;
  bool SnowCheck = false;
  ShortString<30> OsText;
  bool Os2Session = false;
  bool DesqviewPresent = false;
  ShortString<30> DesqviewText;
  ShortString<30> FourDosText;
  ShortString<30> NetwareText;
  ShortString<30> WindowsText;
  bool ShareAvailable = false;
  uint8_t DosMajorVersion = 0;  // from the version probe; the kit tests it against 2 and 4
};

// The program-wide session record, one part of the kit's state (kit/kit_state.h).
DoorSession& Session();

}  // namespace kit
