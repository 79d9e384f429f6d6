// Video and host probes over the interrupt bus; see host_detect.h.
#include "kit/host_detect.h"

#include <string>

#include "kit/debug_log.h"
#include "kit/session.h"
#include "kit/text_ops.h"
#include "platform/machine/interrupts.h"

namespace kit {

namespace {

// Asks the BIOS, DOS and multiplex interrupts what the program runs on and stores the answers in
// the session record. InitVideo picks the screen segment first, and DetectHost may then move it to
// a DESQview buffer. InitFileSharing comes after DetectHost, because it needs the DOS version and
// the NetWare text found there. GiveUpTimeSlice later uses the same record to choose how to yield.
constexpr uint8_t kVideoBios = 0x10;
constexpr uint8_t kSystemServices = 0x15;
constexpr uint8_t kDos = 0x21;
constexpr uint8_t kMultiplex = 0x2F;

constexpr uint8_t kMonochromeMode = 7;
constexpr uint16_t kMonochromeSegment = 0xB000;
constexpr uint16_t kColourSegment = 0xB800;
constexpr uint8_t kOs2MajorVersion = 20;

// Sharing retries (INT 21h 440Bh): DOS waits this many delay loops between tries.
constexpr uint16_t kSharingRetryDelay = 10;
constexpr uint16_t kSharingRetries = 8;

std::string Dec(unsigned value) {
  return std::to_string(value);
}

// Works on its own copy of the registers, so a probe reads its answer from the returned value.
platform::Registers Call(uint8_t vector, platform::Registers regs) {
  platform::Intr(vector, regs);
  return regs;
}

}  // namespace

uint8_t Get_Video_Mode() {
  DebugLog("Get_Video_Mode Begin");
  const uint8_t mode = Call(kVideoBios, {.ax = 0x0F00}).al();
  DebugLog("Get_Video_Mode End - " + Dec(mode));
  return mode;
}

bool EGAVGASystem() {
  DebugLog("EGAVGASystem Begin");
  // A BIOS that supports the call echoes the function number 1Ch in AL; 12h plays the same part in
  // the next probe.
  if (Call(kVideoBios, {.ax = 0x1C00, .cx = 0x0007}).al() == 0x1C) {  // state buffer size
    DebugLog("VGA Detected");
    return true;
  }
  if (Call(kVideoBios, {.ax = 0x1200, .bx = 0x0032}).al() == 0x12) {  // video addressing
    DebugLog("MCGA Detected");
    return true;
  }
  // EGA information: only an EGA BIOS fills in CX.
  const bool ega = Call(kVideoBios, {.ax = 0x1200, .bx = 0x0010, .cx = 0xFFFF}).cx != 0xFFFF;
  DebugLog("EGA Detected");
  DebugLog("EGAVGASystem End");
  return ega;
}

void InitVideo() {
  DoorSession& s = Session();
  DebugLog("InitVideo Begin");
  uint16_t segment = kColourSegment;
  if (Get_Video_Mode() == kMonochromeMode) {
    segment = kMonochromeSegment;
    s.SnowCheck = false;
    DebugLog("MonoChrome Video Detected");
  } else {
    // Snow is a CGA matter, so the check stays on only when no EGA, VGA or MCGA answered.
    s.SnowCheck = !EGAVGASystem();
    DebugLog("Color Video Detected");
  }
  s.VideoSegment = segment;
  s.VideoOffset = 0;
  DebugLog("InitVideo End");
}

namespace {

void DetectDesqview(DoorSession& s) {
  DebugLog("Checking For DesqView");
  // DESQview answers a set-date call with the impossible date "DESQ".
  const platform::Registers check = Call(kDos, {.ax = 0x2B01, .cx = 0x4445, .dx = 0x5351});
  // Plain DOS rejects the date with AL = FFh; any other value means DESQview took the call.
  s.DesqviewPresent = check.al() != 0xFF;
  if (!s.DesqviewPresent) return;
  std::string text = "DESQview " + Dec(check.bh()) + "." + Dec(check.bl());
  DebugLog("\xFE Using DesqView video address ");
  const uint16_t window = Call(kSystemServices, {.ax = 0xDE07}).ax;
  s.DesqviewText = text + " [Window " + Dec(window) + "]";
  // The current address goes in as ES:DI and the answer replaces it, so InitVideo must have set
  // it, and running InitVideo afterwards would undo the move.
  const platform::Registers shadow =
      Call(kVideoBios, {.ax = 0xFE00, .di = s.VideoOffset, .es = s.VideoSegment});
  s.VideoSegment = shadow.es;
  s.VideoOffset = shadow.di;
  DebugLog("Using DesqView video address " + HexWord4(s.VideoSegment) + ":" +
           HexWord4(s.VideoOffset));
}

void DetectFourDos(DoorSession& s) {
  const platform::Registers r = Call(kMultiplex, {.ax = 0xD44D, .bx = 0x0000});
  if (r.ax != 0x44DD) return;
  // The minor version is padded to two digits: BL = 5 and BH = 2 give "5.02".
  s.FourDosText = "4Dos " + Dec(r.bl()) + "." + (r.bh() < 10 ? "0" : "") + Dec(r.bh()) +
                  " [Shell " + Dec(r.dl()) + "]";
}

void DetectNetware(DoorSession& s) {
  if (Call(kDos, {.ax = 0xDC00}).al() == 0) return;  // no connection number
  const platform::Registers r = Call(kDos, {.ax = 0xEA00});
  s.NetwareText = "Novell Netware Shell v" + Dec(r.bh()) + "." + Dec(r.bl());
}

void DetectWindows(DoorSession& s) {
  s.WindowsText.clear();
  const platform::Registers r = Call(kMultiplex, {.ax = 0x160A});
  // AX comes back as 0 only when Windows handled the call; otherwise the text stays empty from the
  // clear above.
  if (r.ax != 0) return;
  std::string text = "Windows " + Dec(r.bh()) + "." + Dec(r.bl());
  if (r.cx == 2) text += " Std. Mode";
  if (r.cx == 3) text += " Enhanced Mode";
  s.WindowsText = text;
}

}  // namespace

void DetectHost() {
  DoorSession& s = Session();
  const platform::Registers version = Call(kDos, {.ax = 0x3000});
  const uint8_t major = version.al();
  const uint8_t minor = version.ah();
  s.DosMajorVersion = major;
  if (major == kOs2MajorVersion) {
    // OS/2 reports ten times its major version: 20 with minor 10 reads "OS/2 2.10". The DESQview
    // probe is skipped on this path.
    s.OsText = "OS/2 " + Dec(major / 10) + "." + Dec(minor) + " Dos Session";
    DebugLog("Detected " + s.OsText.str());
    s.Os2Session = true;
  } else {
    s.OsText = "DOS V" + Dec(major) + "." + Dec(minor);
    DebugLog("Detected DOS V" + Dec(major) + "." + Dec(minor));
    DetectDesqview(s);
  }
  DetectFourDos(s);
  DetectNetware(s);
  DetectWindows(s);
}

bool FileSharingTest() {
  const bool share = Call(kMultiplex, {.ax = 0x1000}).al() == 0xFF;
  // A non-empty NetWare text stands for a loaded shell, so that text doubles as a flag.
  return share || !Session().NetwareText.empty();
}

void SharingRetrySetup() {
  if (!Session().ShareAvailable) return;
  Host().RecordFileMode = kRecordFileModeShared;
  Call(kDos, {.ax = 0x440B, .cx = kSharingRetryDelay, .dx = kSharingRetries});
}

void InitFileSharing() {
  DoorSession& s = Session();
  // The retry call needs DOS 3, so older versions leave ShareAvailable and the retry settings
  // untouched.
  if (s.DosMajorVersion <= 2) return;
  s.ShareAvailable = FileSharingTest();
  SharingRetrySetup();
}

void GiveUpTimeSlice() {
  const DoorSession& s = Session();
  // DESQview is tried first whatever the DOS version. An OS/2 session, with major version 20,
  // takes the multiplex branch.
  if (s.DesqviewPresent) {
    Call(kSystemServices, {.ax = 0x1000});
  } else if (s.DosMajorVersion > 4) {
    Call(kMultiplex, {.ax = 0x1680});
  }
}

}  // namespace kit
