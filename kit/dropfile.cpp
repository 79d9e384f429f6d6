// The drop-file reader's DORINFO half (DORINFOn.DEF and the EXITINFO.BBS record), the
// directory check, the file-exists test, the number conversion and the common tail
// that finishes the session set-up after either family of drop file.
#include "kit/dropfile.h"

#include <array>

#include "kit/debug_log.h"
#include "kit/dropfile_choice.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/multinode.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/sysop_info.h"
#include "kit/termination.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/base/caller_streams.h"
#include "platform/base/diagnostics.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr std::size_t kDorinfoLines = 12;
constexpr std::size_t kFlagsOffset = 677;
constexpr std::size_t kScreenLengthOffset = 723;
constexpr uint32_t kLocateDelayMs = 2000;
// Every attribute: normal, read-only, hidden, system, volume label, directory, archive.
constexpr uint8_t kAnyAttribute = 0x3F;
constexpr std::size_t kFileExistsNameLimit = 79;
// "dorinfo1.def", "exitinfo.bbs", "door.sys": the longest name put behind ExitPath.
constexpr std::size_t kDropFileNameLength = 12;

bool IsBlank(char c) {
  return c == ' ';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The common conversion: decimal within [-negativeLimit, positiveLimit], or a $hex
// 16-bit pattern; the result is the 16-bit pattern, 0 on error.
uint16_t Val16(std::string_view text, uint32_t positiveLimit, uint32_t negativeLimit,
               int& errorPos) {
  errorPos = 0;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const auto fail = [&errorPos](std::size_t index) {
    errorPos = static_cast<int>(index) + 1;
    return uint16_t{0};
  };
  uint32_t magnitude = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    const std::size_t first = i;
    for (; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return fail(i);
      magnitude = magnitude * 16 + static_cast<uint32_t>(digit);
      if (magnitude > 0xFFFF) return fail(i);
    }
    if (i == first) return fail(i);
    const uint32_t pattern = negative ? (0x10000 - magnitude) & 0xFFFF : magnitude;
    return static_cast<uint16_t>(pattern);
  }
  const std::size_t first = i;
  const uint32_t limit = negative ? negativeLimit : positiveLimit;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return fail(i);
    magnitude = magnitude * 10 + static_cast<uint32_t>(text[i] - '0');
    if (magnitude > limit) return fail(i);
  }
  if (i == first) return fail(i);
  const uint32_t pattern = negative ? (0x10000 - magnitude) & 0xFFFF : magnitude;
  return static_cast<uint16_t>(pattern);
}

// Changes to dir as ChDir does: a leading drive letter switches the drive first.
bool ChangeTo(const std::string& dir) {
  if (dir.empty()) return true;
  if (dir.size() >= 2 && dir[1] == ':') {
    char letter = dir[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return false;
    const auto drive = static_cast<uint8_t>(letter - 'A');
    if (platform::dos::SetCurrentDrive(drive) != platform::kDosOk) return false;
    if (platform::dos::CurrentDrive() != drive) return false;
    if (dir.size() == 2) return true;
  }
  return platform::dos::ChangeDirectory(dir) == platform::kDosOk;
}

uint16_t ReadWord(const std::array<uint8_t, kExitInfoSize>& record, std::size_t offset) {
  return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}

void ReadExitInfoRecord(const std::string& name) {
  DoorSession& s = Session();
  if (!ReadExitInfoFile(name)) return;
  const auto& record = s.ExitInfo;
  for (std::size_t set = 0; set < s.FlagsText.size(); ++set) {
    s.FlagsText[set] = FlagText(record[kFlagsOffset + set]);
  }
  const uint16_t screenLength = ReadWord(record, kScreenLengthOffset);
  if (screenLength > 0) s.ScreenLength = static_cast<uint8_t>(screenLength & 0xFF);
}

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
  if (!FileExists(fileName)) {
    DebugLog("Could not find " + fileName);
    dropfile::HaltForMissing(fileName, kDropFileNotFound);
  }

  TextFileReader file;
  const uint16_t opened = file.Open(fileName);
  if (opened != platform::kDosOk) RunError(opened);
  DebugLog("Reading Dorinfo");
  std::array<std::string, kDorinfoLines> lines;
  for (std::string& line : lines) {
    const uint16_t result = file.ReadLine(line);
    if (result != platform::kDosOk) RunError(result);
    line = StripLeading(StripTrailing(line));
  }
  file.Close();

  if (s.ReadExitInfo) dropfile::ReadExitInfoBeside(true);

  s.BbsName = UpCaseText(lines[0]);
  s.SysopFirstName = lines[1];
  s.SysopLastName = lines[2];
  s.SysopName = FullName(lines[1], lines[2]);

  const std::string& port = lines[3];
  if (port.find("COM0") != std::string::npos) {
    s.LocalMode = true;
  } else {
    int errorPos = 0;
    const std::string number = StripTrailing(port.size() > 3 ? port.substr(3) : std::string());
    s.ComPort = static_cast<uint8_t>(ValInt(number, errorPos) - 1);
    s.LocalMode = false;
  }

  s.BaudText = lines[4];
  s.UserFirstName = lines[6];
  s.UserLastName = lines[7];
  s.UserName = FullName(lines[6], lines[7]);
  s.Location = lines[8];
  s.AnsiGraphics = lines[9] != "0";
  int errorPos = 0;
  s.SecurityLevel = dropfile::ValWord(lines[10], errorPos);
  s.TimeLeft = ValInt(lines[11], errorPos);
}

}  // namespace

static std::string& MissingDirectory() {
  static std::string directory;
  return directory;
}

namespace dropfile {

std::string HostDirectoryOf(const std::string& fileName) {
  const std::size_t end = fileName.find_last_of("\\:");
  const std::string dir = end == std::string::npos ? std::string(".") : fileName.substr(0, end + 1);
  std::string host;
  if (platform::dos::HostPath(dir == "." ? dir : dir + ".", host) != platform::kDosOk) host = dir;
  return host;
}

std::string NameOf(const std::string& fileName) {
  const std::size_t end = fileName.find_last_of("\\:");
  return UpCaseText(end == std::string::npos ? fileName : fileName.substr(end + 1));
}

void HaltForMissing(const std::string& fileName, int reason, const std::string& told) {
  const std::string host = HostDirectoryOf(fileName);
  MissingDirectory() = host;
  // Ending here, the door reads no drop file: its terminal may show the sysop why.
  EndingWithoutDropFile();
  if (!told.empty()) {
    platform::Report(told);
  } else {
    std::string hostFile = HostFormOf(fileName);
    if (!hostFile.empty() && hostFile.front() != '/') hostFile = host + "/" + NameOf(fileName);
    std::string why = platform::HostReason(hostFile, platform::HostUse::kReadFile);
    if (why.empty()) why = "not found by its DOS name";
    std::string text = NameOf(fileName) + " not found in " + host + ": " + why;
    if (reason == kDropFileNotFound) text += " (no DORINFO1.DEF, DOOR32.SYS or DOOR.SYS there)";
    platform::Report(text);
  }
  Halt(reason);
}

std::string HostFormOf(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string host;
  if (platform::dos::HostPath(path, host) == platform::kDosOk) return host;
  // The deepest directory above it that is there, and the rest as it was given.
  std::string rest;
  std::string above = path;
  while (true) {
    const std::size_t end = above.find_last_of("\\:");
    if (end == std::string::npos) return path;
    const std::string part = above.substr(end + 1);
    rest = part.empty() ? rest : (rest.empty() ? part : part + "/" + rest);
    above = above.substr(0, end + 1);
    if (platform::dos::HostPath(above + ".", host) == platform::kDosOk) {
      return (host == "/" ? std::string() : host) + "/" + rest;
    }
    if (above.empty() || end == 0) return path;
    above.pop_back();
    if (!above.empty() && above.back() == ':') return path;
  }
}

std::string SecondsText(int64_t ms) {
  constexpr int64_t kMsPerSecond = 1000;
  return std::to_string(ms / kMsPerSecond) + " s";
}

std::string OlderExitInfoText(const std::string& hostDir, int64_t olderByMs,
                              const std::string& dropFile) {
  return "EXITINFO.BBS in " + hostDir + " taken as not there: " + SecondsText(olderByMs) +
         " older than " + dropFile;
}

uint16_t ValWord(std::string_view text, int& errorPos) {
  return Val16(text, 0xFFFF, 0, errorPos);
}

void LogRa200Line() {
  DebugLog(Session().Ra200Mode ? "RA200 still true..." : "RA200 not true...");
}

void ReadExitInfoBeside(bool required) {
  DoorSession& s = Session();
  const std::string name = s.ExitPath + "exitinfo.bbs";
  DebugLog("Searching for " + name);
  s.ExitInfoPath = name;
  if (!FileExists(name)) {
    DebugLog("Could not find " + name);
    if (required) HaltForMissing(name, kExitInfoNotFound);
    return;
  }
  // One left by an earlier call would give this caller another's flags and counters.
  const std::string dropFile = DropFileName();
  int64_t exitInfoMs = 0;
  int64_t dropFileMs = 0;
  if (platform::dos::HostModifiedMs(name, exitInfoMs) == platform::kDosOk &&
      platform::dos::HostModifiedMs(dropFile, dropFileMs) == platform::kDosOk &&
      OlderThanTheCall(exitInfoMs, dropFileMs)) {
    const std::string told =
        OlderExitInfoText(HostDirectoryOf(name), dropFileMs - exitInfoMs, NameOf(dropFile));
    if (required) HaltForMissing(name, kExitInfoNotFound, told);
    platform::Tell(told);
    s.ReadExitInfo = false;
    return;
  }
  DebugLog("Reading EXITINFO.BBS");
  ReadExitInfoRecord(name);
}

std::string DropFileName() {
  const DoorSession& s = Session();
  if (s.UseDoor32Sys) return s.ExitPath + "door32.sys";
  if (s.UseDoorSys) return s.ExitPath + "door.sys";
  return s.ExitPath +
         (s.ForceDorinfo1 ? std::string("dorinfo1.def") : "dorinfo" + s.DorinfoNode + ".def");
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
  for (const BbsVariable& bbs : kBbsVariables) {
    if (!platform::dos::GetEnv(bbs.variable).empty()) s.BbsType = bbs.type;
  }

  DebugLog("Calling GetSysDir");
  GetSysDir();
  LogRa200Line();
  DebugLog("Back from GetSysDir");
  s.OnlineMessageName.clear();

  if ((s.Ra110Mode || s.Ra200Mode) && s.MultiNode) {
    if (!s.SemaphoreDir.empty()) {
      DebugLog("Calling GetNode");
      s.OnlineMessageName = s.SemaphoreDir + "node" + IntText(GetNode()) + ".ra";
    } else {
      DebugLog("Calling GetSysDir & GetNode");
      const std::string sysDir = GetSysDir();
      s.OnlineMessageName = sysDir + "node" + IntText(GetNode()) + ".ra";
    }
  }
  if ((s.Qbbs275Mode || s.Qbbs276Mode || s.Qbbs280Mode) && s.MultiNode) {
    const std::string sysDir = GetSysDir();
    s.OnlineMessageName = sysDir + "node0" + IntText(GetNode()) + ".dat";
  }
  DebugLog("Message name = " + s.OnlineMessageName);
  LogRa200Line();

  if (s.LocalMode) {
    DebugLog("Comm Port : LOCAL (0)");
  } else {
    DebugLog("Comm Port : " + IntText(static_cast<int16_t>(s.ComPort + 1)));
  }
  DebugLog("GetDorinfo completed successfully!");
  LogRa200Line();

  if (!s.OutBuffOn) EnableFlowControl();
  FillKitStatusPages();
  LogRa200Line();
}

}  // namespace dropfile

const std::string& MissingDropFileDirectory() {
  return MissingDirectory();
}

int16_t ValInt(std::string_view text, int& errorPos) {
  return static_cast<int16_t>(Val16(text, 0x7FFF, 0x8000, errorPos));
}

bool FileExists(std::string_view name) {
  platform::DosFindData found;
  return platform::dos::FindFirst(name.substr(0, kFileExistsNameLimit), kAnyAttribute, found) ==
         platform::kDosOk;
}

std::string CannotEnterText(const std::string& dir, std::string_view what) {
  const std::string host = dropfile::HostFormOf(dir.empty() ? std::string("\\") : dir);
  std::string why = host.empty() || host.front() != '/'
                        ? std::string()
                        : platform::HostReason(host, platform::HostUse::kEnterDirectory);
  if (why.empty()) why = "no drive reaches it";
  std::string text = std::string(what) + " " + host + " cannot be entered: " + why;
  if (platform::HostIsFile(host)) {
    const std::size_t slash = host.rfind('/');
    text += "; give the directory, not the file";
    if (slash != std::string::npos)
      text += ": " + (slash == 0 ? std::string("/") : host.substr(0, slash));
  }
  return text;
}

std::string LocateDir(std::string_view dirText, std::string_view what) {
  std::string dir(dirText);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();

  std::string current;
  const uint8_t drive = platform::dos::CurrentDrive();
  if (platform::dos::CurrentDirectory(0, current) != platform::kDosOk) Halt(kDirectoryError);
  const std::string remembered = std::string(1, static_cast<char>('A' + drive)) + ":\\" + current;

  if (!ChangeTo(dir)) {
    ChangeTo(remembered);
    // Ending here, the door reads no drop file: its terminal shows the sysop this.
    EndingWithoutDropFile();
    DisplayCrLf(0, 15, 0, "A Directory Change error has occured trying to locate");
    DisplayCrLf(0, 10, 0, dir);
    platform::console::Delay(kLocateDelayMs);
    DebugLog("Error Locating : " + dir);
    if (Session().DebugMode) platform::console::Delay(kLocateDelayMs);
    platform::Report(CannotEnterText(dir, what));
    Halt(kDirectoryError);
  }
  ChangeTo(remembered);
  return dir + "\\";
}

std::string DropDirForm(std::string_view dropDirText) {
  // The BBS hands over a host directory of any form; ExitPath keeps the short DOS form
  // the platform makes for it, with room for the drop file's name behind it.
  return platform::dos::HandedOverDirectory(dropDirText, kFileExistsNameLimit - kDropFileNameLength)
      .substr(0, kMaxTextLength);
}

void GetDorinfo(std::string_view nodeDigits, std::string_view dropDirText) {
  const std::string dropDirForm = DropDirForm(dropDirText);
  const std::string_view dropDir = dropDirForm;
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
  dropfile::CommonTail();
}

bool ReadExitInfoFile(const std::string& name) {
  platform::DosHandle handle = 0;
  const uint16_t opened = platform::dos::Open(
      name, platform::openmode::kReadWrite | platform::openmode::kDenyNone, handle);
  if (opened != platform::kDosOk) RunError(opened);
  std::array<uint8_t, kExitInfoSize> record{};
  uint32_t done = 0;
  const uint16_t result = platform::dos::Read(handle, record.data(), kExitInfoSize, done);
  platform::dos::Close(handle);
  if (result != platform::kDosOk) RunError(result);
  if (done < kExitInfoSize) {
    // Another BBS's record of the same name (one of 903 bytes holds the caller's name at
    // 241): nothing in it lies where this record's fields do.
    const std::string told = "EXITINFO.BBS in " + dropfile::HostDirectoryOf(name) + " is " +
                             std::to_string(done) + " bytes, shorter than a record of " +
                             std::to_string(kExitInfoSize) + ": going on without it";
    platform::Tell(told);
    Session().ReadExitInfo = false;
    return false;
  }
  Session().ExitInfo = record;
  return true;
}

}  // namespace kit
