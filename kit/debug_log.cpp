// The debug log DEBUG<node>.BVK and the kit's date and time texts. The file is opened,
// appended to and closed for every line, so a crash loses nothing already logged.
#include "kit/debug_log.h"

#include <cstdint>
#include <string>

#include "kit/exit.h"
#include "kit/session.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"

namespace kit {

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr int kDiskWriteError = 101;

std::string TwoDigits(unsigned value) {
  std::string text = std::to_string(value % 100);
  return text.size() < 2 ? "0" + text : text;
}

class WritingMark {
 public:
  WritingMark() { DebugLogging().writing = true; }
  ~WritingMark() { DebugLogging().writing = false; }
  WritingMark(const WritingMark&) = delete;
  WritingMark& operator=(const WritingMark&) = delete;
};

// Opens name for appending, or creates it when it does not exist. Any other failure is
// the DOS error; the file is not truncated then. A link in its place is not followed.
uint16_t OpenForAppend(const std::string& name, platform::DosHandle& handle) {
  uint16_t error = platform::dos::OpenNoLink(name, platform::openmode::kWrite, handle);
  if (error == platform::kDosFileNotFound) {
    return platform::dos::CreateNoLink(name, 0, handle);
  }
  if (error != platform::kDosOk) return error;
  uint32_t position = 0;
  error = platform::dos::Seek(handle, 0, platform::SeekOrigin::kEnd, position);
  if (error != platform::kDosOk) platform::dos::Close(handle);
  return error;
}

}  // namespace

std::string DateText() {
  const platform::DosDate date = platform::dos::GetDate();
  return TwoDigits(date.month) + "-" + TwoDigits(date.day) + "-" + TwoDigits(date.year % 100);
}

std::string DebugTimeText() {
  const platform::DosTime time = platform::dos::GetTime();
  return TwoDigits(time.hour) + ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second) + "." +
         TwoDigits(time.hundredths);
}

void DebugLog(std::string_view message) {
  const DoorSession& session = Session();
  if (!session.DebugMode || DebugLogging().writing) return;
  WritingMark mark;

  const std::string name = session.ProgramDir + "DEBUG" + session.NodeText + ".BVK";
  std::string line = " % " + DateText() + "  " + DebugTimeText() + "   " + std::string(message);
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  line += "\r\n";

  platform::DosHandle handle = 0;
  if (const uint16_t error = OpenForAppend(name, handle); error != platform::kDosOk) {
    // A link planted in the log's place would send the lines to its target: they go to
    // standard error instead, and the sysop is told once why.
    std::string host;
    if (platform::dos::HostPath(name, host) == platform::kDosOk && platform::HostIsLink(host)) {
      if (!DebugLogging().toldLink) {
        DebugLogging().toldLink = true;
        platform::Tell(host + " is a link, not followed: the debug lines go to standard error");
      }
      line.resize(line.size() - 2);
      platform::WriteErrorLine(line);
      return;
    }
    RunError(error);
  }
  uint32_t done = 0;
  const uint16_t writeError =
      platform::dos::Write(handle, line.data(), static_cast<uint32_t>(line.size()), done);
  if (writeError != platform::kDosOk || done != line.size()) {
    platform::dos::Close(handle);
    RunError(kDiskWriteError);
  }
  if (const uint16_t error = platform::dos::Close(handle); error != platform::kDosOk) {
    RunError(error);
  }
}

}  // namespace kit
