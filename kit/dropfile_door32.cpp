// The drop-file reader's DOOR32.SYS half: eleven lines (comm type, comm or socket
// handle, speed, BBS software, record position, real name, alias, security, minutes
// left, emulation, node). The handle is the caller's line itself, so the reader hands
// it to the FOSSIL driver before anyone activates the port.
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
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/line/handover.h"

namespace kit::dropfile {
namespace {

constexpr std::size_t kDoor32Lines = 11;
constexpr std::size_t kNodeDigits = 3;

enum CommType : int16_t { kLocal = 0, kSerial = 1, kTelnet = 2 };

// The handle is a descriptor number; anything that is no number is no descriptor.
int64_t HandleOf(const std::string& text, bool& valid) {
  int errorPos = 0;
  const int16_t value = ValInt(text, errorPos);
  valid = errorPos == 0;
  return value;
}

void Warn(const std::string& text) {
  DebugLog(text);
  platform::console::WriteStandardLine("WARNING!   " + text);
}

std::string CodingText(platform::fossil::LineCoding coding) {
  using platform::fossil::LineCoding;
  switch (coding) {
    case LineCoding::kPlain:
      return "plain data";
    case LineCoding::kTelnet:
      return "telnet coded, no offers of our own";
    case LineCoding::kNegotiation:
      return "telnet with offers of our own";
  }
  return "plain data";
}

// Binds COM1 to the line the file names; a line that cannot be had leaves the port
// without one, so the door reports no FOSSIL driver as it would on DOS.
void TakeLine(const std::string& commText, const std::string& handleText) {
  using platform::fossil::HandedLine;
  using platform::fossil::HandOverResult;
  DoorSession& s = Session();
  s.ComPort = 0;
  s.LocalMode = false;
  bool valid = false;
  const int64_t handle = HandleOf(handleText, valid);
  int errorPos = 0;
  const int16_t commType = ValInt(commText, errorPos);
  HandedLine kind = HandedLine::kNone;
  if (errorPos == 0 && commType == kTelnet) kind = HandedLine::kTelnetSocket;
  if (errorPos == 0 && commType == kSerial) kind = HandedLine::kSerialPort;
  if (kind == HandedLine::kNone) Warn("DOOR32.SYS comm type " + commText + " is unknown");
  if (!valid && kind != HandedLine::kNone) {
    Warn("DOOR32.SYS handle " + handleText + " is no number");
    kind = HandedLine::kNone;
  }
  // Only -1 means no handle (the caller on standard input and output); another negative
  // number is no descriptor at all.
  constexpr int64_t kNoHandle = -1;
  const HandedLine handed = handle < kNoHandle ? HandedLine::kNone : kind;
  const platform::fossil::HandOver handOver = platform::fossil::HandOverLine(0, handed, handle);
  const std::string coding = CodingText(handOver.coding);
  switch (handOver.result) {
    case HandOverResult::kTaken:
      DebugLog(kind == HandedLine::kTelnetSocket
                   ? "Caller's line: socket " + handleText + ", " + coding
                   : "Caller's line: serial port on handle " + handleText + ", " + coding);
      break;
    case HandOverResult::kStandardStreams:
      DebugLog("Caller's line: handle " + handleText + ", standard input and output" +
               (handOver.coding == platform::fossil::LineCoding::kPlain ? "" : ", " + coding));
      break;
    case HandOverResult::kEnvironment:
      DebugLog("Caller's line: VDOS_COM1 is set, handle " + handleText + " not used");
      break;
    case HandOverResult::kNoLine:
    case HandOverResult::kLocal:
      if (kind != HandedLine::kNone) {
        Warn("DOOR32.SYS handle " + handleText +
             (kind == HandedLine::kTelnetSocket ? " is no open socket" : " is no serial port"));
      }
      break;
  }
}

// Comm type 0 is local mode, unless VDOS_COM1 names the caller's line: a BBS that
// redirects the door's input and output itself still writes 0.
void TakeLocalOrNamedLine() {
  using platform::fossil::HandedLine;
  using platform::fossil::HandOverResult;
  DoorSession& s = Session();
  if (platform::fossil::HandOverLine(0, HandedLine::kLocal, -1).result ==
      HandOverResult::kEnvironment) {
    s.ComPort = 0;
    s.LocalMode = false;
    DebugLog("Caller's line: VDOS_COM1 is set, comm type 0 (local mode) not used");
    return;
  }
  s.LocalMode = true;
  DebugLog("Local Mode");
}

// First name before the first blank, last name after it; full name proper-cased.
void SplitRealName(const std::string& name) {
  DoorSession& s = Session();
  const std::size_t blank = name.find(' ');
  const std::string first = blank == std::string::npos ? name : name.substr(0, blank);
  const std::string last =
      blank == std::string::npos ? std::string() : StripLeading(name.substr(blank));
  s.UserFirstName = first;
  s.UserLastName = last;
  s.UserName = ProperCase(last.empty() ? first : first + " " + last);
}

// The node line gives the node unless /N did.
void TakeNode(const std::string& nodeLine) {
  DoorSession& s = Session();
  int errorPos = 0;
  const uint16_t node = ValWord(nodeLine, errorPos);
  if (s.NodeFromSwitch || errorPos != 0 || node == 0) return;
  std::string digits = std::to_string(node).substr(0, kNodeDigits);
  s.DorinfoNode = digits;
  digits.insert(0, kNodeDigits - digits.size(), '0');
  s.NodeText = digits;
  DebugLog("Node from Door32.Sys = " + s.NodeText);
}

}  // namespace

void ReadDoor32Sys(std::string_view dropDir) {
  DoorSession& s = Session();
  s.ExitPath.clear();
  if (!dropDir.empty()) s.ExitPath = LocateDir(dropDir, "drop directory");
  const std::string fileName = s.ExitPath + "door32.sys";
  DebugLog("Searching For " + fileName);
  TextFileReader file;
  OpenOrHalt(file, fileName);
  DebugLog("Reading Door32.Sys");
  NumberedLines<kDoor32Lines> line;
  for (std::size_t n = 1; n <= kDoor32Lines; ++n) {
    ReadLineOrHalt(file, line[n]);
    line[n] = StripLeading(StripTrailing(line[n]));
  }
  file.Close();

  int errorPos = 0;
  const int16_t commType = ValInt(line[1], errorPos);
  DebugLog("Door32.Sys comm type " + line[1] + ", handle " + line[2]);
  TakeNode(line[11]);
  if (s.ReadExitInfo) ReadExitInfoBeside(true);

  s.BbsName = UpCaseText(line[4]);
  s.SysopFirstName = "Sysop";
  s.SysopLastName.clear();
  s.SysopName = "Sysop";
  if (errorPos == 0 && commType == kLocal) {
    TakeLocalOrNamedLine();
  } else {
    TakeLine(line[1], line[2]);
  }
  s.BaudText = line[3] + " BAUD,N,8,1";
  SplitRealName(line[6]);
  s.Location = "Unknown";
  s.SecurityLevel = ValWord(line[8], errorPos);
  s.TimeLeft = ValInt(line[9], errorPos);
  s.AnsiGraphics = ValInt(line[10], errorPos) >= 1;
  DebugLog("Successfully read Door32.Sys");
}

}  // namespace kit::dropfile
