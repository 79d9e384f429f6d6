// The steps after either drop file: the sysop's screen and status bar, the BBS type, the
// node message file, flow control and the kit's status pages.
#include <array>
#include <string>

#include "kit/debug_log.h"
#include "kit/dropfile_internal.h"
#include "kit/fossil.h"
#include "kit/multinode.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/sysop_info.h"
#include "kit/text_ops.h"
#include "platform/dos/dos.h"

namespace kit::dropfile {

// Completes the session record once a drop file has been read, and logs its progress. CommonTail
// takes the mode flags and paths already in Session(), writes BbsType and OnlineMessageName back
// there, then sets up flow control and status pages, so the flags must be final before it runs.
// LogRa200Line changes nothing; its repeated calls show in the log between which steps Ra200Mode
// changed.
void LogRa200Line() {
  DebugLog(Session().Ra200Mode ? "RA200 still true..." : "RA200 not true...");
}

void CommonTail() {
  DoorSession& s = Session();
  if (s.ShowSysopInfo && s.ReadExitInfo) ShowSysopInfoScreen();
  if (s.StatusBarOn) DrawStatusBar();

  if (s.Ra110Mode) DebugLog("Assigning Online Message Name for RA 1.1x");
  if (s.Ra200Mode) DebugLog("Assigning Online Message Name for RA 2.00");
  if (s.Qbbs275Mode) DebugLog("Assigning Online Message Name for QBBS 2.75");
  if (s.Qbbs276Mode) DebugLog("Assigning Online Message Name for QBBS 2.76");
  if (s.Qbbs280Mode) DebugLog("Assigning Online Message Name for QBBS 2.80");

  struct BbsVariable {
    const char* variable;
    const char* type;
  };
  // A later hit overwrites an earlier one.
  constexpr std::array<BbsVariable, 4> kBbsVariables = {{
      {"RA", "RemoteAccess"},
      {"QUICK", "QuickBBS"},
      {"SUPER", "SuperBBS"},
      {"PROBOARD", "ProBoard"},
  }};
  // With RA and PROBOARD both set the type ends as ProBoard; with none of the four set, BbsType
  // keeps its earlier value.
  for (const BbsVariable& bbs : kBbsVariables) {
    if (!platform::dos::GetEnv(bbs.variable).empty()) s.BbsType = bbs.type;
  }

  DebugLog("Calling GetSysDir");
  GetSysDir();
  LogRa200Line();
  DebugLog("Back from GetSysDir");
  // Without MultiNode or a matching mode the name stays empty, so no earlier name survives.
  s.OnlineMessageName.clear();

  if ((s.Ra110Mode || s.Ra200Mode) && s.MultiNode) {
    if (!s.SemaphoreDir.empty()) {
      DebugLog("Calling GetNode");
      // No separator is added, so SemaphoreDir must end with its own; node 3 gives node3.ra.
      s.OnlineMessageName = s.SemaphoreDir + "node" + IntText(GetNode()) + ".ra";
    } else {
      DebugLog("Calling GetSysDir & GetNode");
      const std::string sysDir = GetSysDir();
      s.OnlineMessageName = sysDir + "node" + IntText(GetNode()) + ".ra";
    }
  }
  // Runs after the RA block, so its name wins if flags of both families are set.
  if ((s.Qbbs275Mode || s.Qbbs276Mode || s.Qbbs280Mode) && s.MultiNode) {
    const std::string sysDir = GetSysDir();
    // The 0 is fixed text: node 3 gives node03.dat.
    s.OnlineMessageName = sysDir + "node0" + IntText(GetNode()) + ".dat";
  }
  DebugLog("Message name = " + s.OnlineMessageName);
  LogRa200Line();

  if (s.LocalMode) {
    DebugLog("Comm Port : LOCAL (0)");
  } else {
    // ComPort counts from zero, so a stored 0 is logged as 1.
    DebugLog("Comm Port : " + IntText(static_cast<int16_t>(s.ComPort + 1)));
  }
  DebugLog("GetDorinfo completed successfully!");
  LogRa200Line();

  if (!s.OutBuffOn) EnableFlowControl();
  FillKitStatusPages();
  LogRa200Line();
}

}  // namespace kit::dropfile
