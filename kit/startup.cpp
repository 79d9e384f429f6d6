// The kit's start-up: the defaults of the session record, the command-line switches
// (/N<node>, /DEBUG), the environment (BV_DEBUG, OUTBUFF, RASEM), video and host
// detection, and InitBrovek with every start value, the hooks and the exit procedure.
#include "kit/startup.h"

#include <string>
#include <string_view>

#include "kit/colours.h"
#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/host_detect.h"
#include "kit/input.h"
#include "kit/kit_state.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/text_ops.h"
#include "kit/windows.h"
#include "platform/base/caller_streams.h"
#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/program_name.h"

namespace kit {

namespace {

using namespace kit::colour;

constexpr std::size_t kNodeDigits = 3;
constexpr std::size_t kOutBuffLength = 12;
constexpr std::size_t kRasemLength = 45;
constexpr int32_t kExplodeDelayMs = 100;
constexpr uint32_t kDebugNoticeMs = 2000;
constexpr std::size_t kProgramDirRoom = 67;

void LogDiagnostic(std::string_view message) {
  DebugLog(message);
}

// Drive and path of a full DOS file name, with its final backslash ("C:\BBS\" of
// "C:\BBS\ANSDOOR").
std::string DirectoryPart(std::string_view fileName) {
  const std::size_t end = fileName.find_last_of("\\:");
  return end == std::string_view::npos ? std::string() : std::string(fileName.substr(0, end + 1));
}

std::string Argument(std::size_t index) {
  const auto& arguments = platform::Arguments();
  return index >= 1 && index <= arguments.size() ? arguments[index - 1] : std::string();
}

// Node numbers are kept as three digits: 5 is 005, a longer number keeps its first three.
std::string NodeDigits(std::string_view rest) {
  std::string node(rest.substr(0, kNodeDigits));
  if (!node.empty() && node.size() < kNodeDigits) node.insert(0, kNodeDigits - node.size(), '0');
  return node;
}

}  // namespace

void GetThisNode(std::size_t argumentIndex) {
  DoorSession& session = Session();
  const std::string argument = Argument(argumentIndex);
  if (argument.size() >= 2 && argument[0] == '/' && (argument[1] == 'n' || argument[1] == 'N')) {
    session.NodeText = NodeDigits(std::string_view(argument).substr(2));
    session.NodeFromSwitch = true;
    DebugLog("GetThisNode = " + session.NodeText);
  } else if (argument == "/debug" || argument == "/DEBUG") {
    session.DebugMode = true;
  }
}

void GetEnvironment() {
  DoorSession& session = Session();
  // A sysop who typed /DEBUG expects a debug log, so the switch survives BV_DEBUG.
  session.DebugMode = session.DebugMode || UpCaseText(platform::dos::GetEnv("BV_DEBUG")) == "ON";
  DebugLog("GetEnvironment Begin");

  session.OutBuffOn = false;
  const std::string outBuff = platform::dos::GetEnv("OUTBUFF").substr(0, kOutBuffLength);
  if (UpCaseText(outBuff) == "ON") session.OutBuffOn = true;

  // A BBS on this host sets RASEM to a host directory of any length: it is cut to its
  // field in the short DOS form the platform makes for it.
  session.SemaphoreDir =
      platform::dos::HandedOverDirectory(platform::dos::GetEnv("RASEM"), kRasemLength)
          .substr(0, kRasemLength);
  session.SemaphoreDir = LocateDir(session.SemaphoreDir, "RASEM directory");
  if (session.SemaphoreDir == "\\") session.SemaphoreDir.clear();
  DebugLog("GetEnvironment End");
  // What the platform told the sysop on standard error goes to the debug log as well.
  if (session.DebugMode) platform::SetDiagnosticSink(LogDiagnostic);
}

void InitBrovek() {
  DoorSession& s = Session();
  DebugLog("InitBrovek Begin");
  s.LogBaseName = "ERROR";

  s.RaxitCheck = false;
  s.MultiNode = false;
  ClearStatusLines();

  s.ForceDorinfo1 = true;
  s.Ra110Mode = s.Ra200Mode = s.Qbbs275Mode = s.Qbbs276Mode = s.Qbbs280Mode = false;
  s.KeepPortOpen = true;
  s.ShowSysopInfo = true;
  s.ExitInfoPath.clear();
  s.ExitPath.clear();
  s.ProgramName.clear();

  s.TimeLeft = 5;
  s.AnsiGraphics = false;
  s.LocalMode = true;
  s.StatusBarOn = false;
  s.ReadExitInfo = true;
  s.UseDoorSys = false;
  s.UseDoor32Sys = false;
  s.ScreenLength = 24;
  s.ComPort = 0;
  s.SysopKeys = false;
  s.UserKeys = false;

  ResetOutput();
  ResetWatchdog();
  Fossil().FossilFound = false;
  Windows().ExplodeDelay = kExplodeDelayMs;

  s.StartDate = DateText();
  s.StartTime = TimeText();

  ExitChain().ExitHook = DoNothing;
  Watchdog().MinuteHook = DoNothing;
  Watchdog().SlotHook = DoNothing;
  Watchdog().LowTimeHook = DoNothing;
  Watchdog().IdleHook = GiveUpTimeSlice;

  InstallExitProcedure();
  InitFileSharing();  // only on DOS 3 and later

  if (s.DebugMode) {
    LocalDisplayCrLf(kBlack, kWhite, 0, "Debugging Log enabled - DEBUG" + s.NodeText + ".BVK");
    platform::console::Delay(kDebugNoticeMs);
  }
  DebugLog("InitBrovek End");
}

void KitStartup() {
  ResetKit();
  DoorSession& s = Session();
  // Until the drop file is read, the door's own terminal may be the caller's.
  platform::caller_streams::AwaitDropFile();
  s.Ra110Mode = s.Ra200Mode = s.Qbbs275Mode = s.Qbbs276Mode = s.Qbbs280Mode = false;
  s.DebugMode = false;
  s.BbsType.clear();
  s.ExitPath.clear();
  s.BbsName.clear();
  s.SysopName.clear();
  s.NodeText = "001";
  s.ProgramDir = DirectoryPart(platform::ProgramFileName());
  // An installed program keeps its logs out of the prefix's bin directory (VDOS_LOGDIR,
  // else the door directory); ProgramDir names where the logs go.
  if (const std::string logDir = platform::LogHostDirectory(); !logDir.empty()) {
    s.ProgramDir = platform::dos::HandedOverDirectory(logDir, kProgramDirRoom);
  }

  ResetLocalAnsi();

  s.DesqviewText.clear();
  s.FourDosText.clear();
  s.WindowsText.clear();
  s.NetwareText.clear();
  s.OsText.clear();
  s.Os2Session = false;

  Host().RecordFileMode = kRecordFileModeShared;

  s.DorinfoNode = "1";
  s.NodeText = "001";

  s.NodeFromSwitch = false;
  // The first argument is the drop-file directory, never a switch: /nodes/1 is no /N.
  for (std::size_t i = 2; i <= platform::Arguments().size(); ++i) GetThisNode(i);

  GetEnvironment();
  InitVideo();
  DetectHost();
  InitBrovek();
  DebugLog("Brovek Unit Initialization Complete");
}

}  // namespace kit
