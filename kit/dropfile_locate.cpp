// Finding the drop file: the directory check, the file-exists test, and for a drop file
// that is not there the host forms told to the sysop before the program ends.
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/dropfile_internal.h"
#include "kit/exit.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/base/diagnostics.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr uint32_t kLocateDelayMs = 2000;
// Every attribute: normal, read-only, hidden, system, volume label, directory, archive.
constexpr uint8_t kAnyAttribute = 0x3F;
constexpr std::size_t kFileExistsNameLimit = 79;
// "dorinfo1.def", "exitinfo.bbs", "door.sys": the longest name put behind ExitPath.
constexpr std::size_t kDropFileNameLength = 12;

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

}  // namespace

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
  DropFiles().missingDirectory = host;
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

void OpenOrHalt(TextFileReader& file, const std::string& fileName) {
  if (!FileExists(fileName)) {
    DebugLog("Could not find " + fileName);
    HaltForMissing(fileName, kDropFileNotFound);
  }
  const uint16_t opened = file.Open(fileName);
  if (opened != platform::kDosOk) RunError(opened);
}

void ReadLineOrHalt(TextFileReader& file, std::string& line) {
  const uint16_t result = file.ReadLine(line);
  if (result != platform::kDosOk) RunError(result);
}

}  // namespace dropfile

const std::string& MissingDropFileDirectory() {
  return DropFiles().missingDirectory;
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

}  // namespace kit
