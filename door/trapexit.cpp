// The door's termination handler: the terminate line on the local console, the texts of
// termination reasons and runtime errors, and the error logs ERROR<node>.ERR (reasons)
// and ERROR<node>.LOG (faults) in the program's directory, appended with CR LF.
#include "door/trapexit.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_ops.h"
#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace door {

namespace {

// Ends a run by turning the exit state left in kit::Exit() into console text and log entries.
// Trapexit picks one of three paths: a pending fault goes to the .LOG file, an ordinary end shows
// just the terminate line, and other codes go to the .ERR file before the terminate line and a
// short pause. ErrorText and ReasonText look codes up in the tables below and fall back to the
// bare number. ErrorLog holds the open file for the length of one entry and appends to what is
// already there.
struct CodeText {
  int code;
  std::string_view text;
};

// Console texts of reasons 0-8; reason 4 depends on the drop-file family.
constexpr std::array<std::string_view, 9> kConsoleReasons = {
    "Normal termination",          "Carrier lost",
    "Time limit exceeded",         "User inactivity timeout",
    "Dorinfo1.Def file not found", "Exitinfo.Bbs file not found",
    "Directory read/change error", "Character Transmit Timeout",
    "RAXIT Semaphore forced Exit",
};
constexpr std::string_view kConsoleDoorSysMissing = "Door.Sys file not found";

// Searched by code through Find, not indexed, so the codes may have gaps and the order does not
// matter. The console table above is indexed by the code itself and has to stay in order.
constexpr std::array<CodeText, 12> kLogReasons = {{
    {kit::kNormalEnd, "Normal Termination"},
    {kit::kCarrierLost, "Carrier Lost"},
    {kit::kTimeLimit, "Time Limit Exceeded"},
    {kit::kInactivity, "User Inactivity Timeout"},
    {kit::kDropFileNotFound, "Cannot Find Dorinfo1.Def"},
    {kit::kExitInfoNotFound, "Cannot Find ExitInfo.Bbs"},
    {kit::kDirectoryError, "Directory Change/Read Error"},
    {kit::kTransmitTimeout, "CTS Timeout"},
    {kit::kRaxitSemaphore, "Forced Exit via RAXIT Semaphore"},
    {kit::kFileLockTimeout, "File Lock Timeout"},
    {kit::kLoggedOff, "User Logged Off"},
    {kit::kCtrlBreak, "Sysop Hit Ctrl-Break!"},
}};
constexpr std::string_view kLogDoorSysMissing = "Cannot Find Door.Sys";

// Both bounds are inclusive.
struct CodeRange {
  int first;
  int last;
  std::string_view category;
};

constexpr std::array<CodeRange, 4> kErrorCategories = {{
    {1, 99, "DOS ERROR : "},
    {100, 149, "I/O ERROR : "},
    {150, 199, "CRITICAL ERROR : "},
    {200, 249, "FATAL ERROR : "},
}};
constexpr std::string_view kUnknownCategory = "UNKNOWN ERROR : ";

// A code without an entry is still reported: ErrorText prints its number after the category, so 18
// gives "DOS ERROR : 18".
constexpr std::array<CodeText, 37> kErrorDescriptions = {{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
}};

// Applied after reasons that were logged to the .ERR file; faults and ordinary ends return from
// Trapexit before the pause.
constexpr uint32_t kReasonPauseMs = 1000;

// Linear scan that returns a pointer into the constant table, or null for an unlisted code, which
// callers must test before reading the text.
template <std::size_t N>
const CodeText* Find(const std::array<CodeText, N>& table, int code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Prefix shared by console and log lines, so that both show an event in the same form: " ! ", the
// date as MM-DD-YY, two blanks, the time, three blanks.
std::string TimeStamp() {
  return " ! " + kit::DateText() + "  " + kit::TimeText() + "   ";
}

// An error log opened for appending, or created with its header. A log that can be
// neither beside the program (an install directory the door may not write) is written
// in the door directory instead, and standard error says where; a log that can be
// written nowhere is skipped: the console still tells the sysop, and the exit code stands.
class ErrorLog {
 public:
  // Tries the program's directory first, then the current one. After construction the log may
  // still be closed; WriteLine and the destructor both allow for that, so callers need no check.
  explicit ErrorLog(std::string_view extension) {
    const kit::DoorSession& session = kit::Session();
    const std::string base =
        session.LogBaseName.str() + session.NodeText.str() + std::string(extension);
    const std::string beside = session.ProgramDir.str() + base;
    if (OpenOrCreate(beside)) return;
    std::string programDir;
    std::string doorDir;
    // When both directories are the same host path, a second attempt would meet the same file, so
    // one message is told and the log stays closed. The "." makes the program directory comparable
    // with the current one.
    if (platform::dos::HostPath(session.ProgramDir.str() + ".", programDir) == platform::kDosOk &&
        platform::dos::HostPath(".", doorDir) == platform::kDosOk && programDir == doorDir) {
      platform::Tell(base + " cannot be written in " + programDir);
      return;
    }
    if (OpenOrCreate(base)) {
      platform::Tell(base + " cannot be written beside the program" +
                     (programDir.empty() ? std::string() : " in " + programDir) +
                     "; written in the door directory " + doorDir);
    } else {
      platform::Tell(base + " cannot be written beside the program nor in the door directory");
    }
  }
  ~ErrorLog() {
    // The handle means something only while open_ is set; after a failed open there is nothing to
    // close.
    if (open_) platform::dos::Close(handle_);
  }
  // A copy would hold the same handle and close it a second time.
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Does nothing without an open log. Text and CR LF are joined first so that the line goes out in
  // one write.
  void WriteLine(std::string_view text) {
    if (!open_) return;
    const std::string line = std::string(text) + "\r\n";
    uint32_t done = 0;
    platform::dos::Write(handle_, line.data(), static_cast<uint32_t>(line.size()), done);
  }

 private:
  bool OpenOrCreate(const std::string& name) {
    const kit::DoorSession& session = kit::Session();
    // A link planted in the log's place is not followed: that place counts as unwritable.
    uint16_t error = platform::dos::OpenNoLink(name, platform::openmode::kWrite, handle_);
    if (error == platform::kDosOk) {
      uint32_t position = 0;
      // The file opens at its start, so a failed seek makes the log unusable: writing anyway would
      // overwrite the oldest entries.
      open_ =
          platform::dos::Seek(handle_, 0, platform::SeekOrigin::kEnd, position) == platform::kDosOk;
      if (!open_) platform::dos::Close(handle_);
      return open_;
    }
    // Only a missing log is created: any other failure must not truncate an existing one.
    if (error != platform::kDosFileNotFound) return false;
    error = platform::dos::CreateNoLink(name, 0, handle_);
    // open_ must be set before the header lines, because WriteLine drops text while it is false.
    // The header is written just here, on creation, so later runs append entries beneath it.
    open_ = error == platform::kDosOk;
    if (open_) {
      WriteLine("Error Log Generated by " + session.ProgramName + " On Node " + session.NodeText);
      WriteLine(" ");
    }
    return open_;
  }

  platform::DosHandle handle_ = 0;
  bool open_ = false;
};

}  // namespace

// Log wording of a reason. The missing drop file is tested ahead of the table, whose entry names
// Dorinfo1.Def, so that a DOOR.SYS run names the right file. An unlisted code comes back as its
// decimal number.
std::string ReasonText(int code) {
  if (code == kit::kDropFileNotFound && kit::Session().UseDoorSys) {
    return std::string(kLogDoorSysMissing);
  }
  if (const CodeText* entry = Find(kLogReasons, code)) return std::string(entry->text);
  return std::to_string(code);
}

// Category and description are found independently. 152 gives "CRITICAL ERROR : Drive not ready";
// 250 lies outside the four ranges and has no description, giving "UNKNOWN ERROR : 250".
std::string ErrorText(int code) {
  std::string_view category = kUnknownCategory;
  for (const CodeRange& range : kErrorCategories) {
    // The ranges do not overlap, so at most one matches and the loop needs no early exit.
    if (code >= range.first && code <= range.last) category = range.category;
  }
  const CodeText* entry = Find(kErrorDescriptions, code);
  return std::string(category) + (entry ? std::string(entry->text) : std::to_string(code));
}

// Completes the line with the console wording of the reason. For a logged-off caller it does not
// return: the process ends here with the normal code in place of kLoggedOff.
void ShowTerminateLine(int code) {
  const kit::DoorSession& session = kit::Session();
  platform::console::WriteStandardOutput(session.ProgramName + " - Terminate - ");
  platform::console::Present();
  // These bounds also guard the array index below: a reason added to this range needs its text at
  // the same position in kConsoleReasons.
  if (code >= kit::kNormalEnd && code <= kit::kRaxitSemaphore) {
    const bool doorSys = code == kit::kDropFileNotFound && session.UseDoorSys;
    platform::console::WriteStandardLine(doorSys ? kConsoleDoorSysMissing
                                                 : kConsoleReasons[static_cast<std::size_t>(code)]);
  } else if (code == kit::kLoggedOff) {
    // A hang-up is a normal end for the BBS.
    platform::EndProcess(kit::kNormalEnd);
  }
}

void Trapexit() {
  kit::DebugLog("Trapexit Begin");
  // Held by reference, because the fault path clears a flag in the shared state.
  kit::ExitState& state = kit::Exit();
  const int code = state.ExitCode;

  if (state.FaultPending) {
    const std::string location =
        kit::HexWord(state.FaultSegment) + ":" + kit::HexWord(state.FaultOffset);
    // Opened before the console lines, so a message about where the log went comes ahead of the
    // fault itself.
    ErrorLog log(".LOG");
    platform::console::WriteStandardLine(TimeStamp() + "Error : " + std::to_string(code) + " @ " +
                                         location);
    platform::console::WriteStandardLine(TimeStamp() + ErrorText(code));
    log.WriteLine(TimeStamp() + "Error : " + std::to_string(code) + " (" + location + ")");
    log.WriteLine(TimeStamp() + ErrorText(code));
    log.WriteLine("");
    // Marks the fault as reported: if the handler ran again it would treat the code as a
    // termination reason and not log the fault twice.
    state.FaultPending = false;
    return;
  }

  // These ends leave no log entry, and ErrorLog is not even constructed, so no .ERR file is
  // created for them.
  if (code == kit::kNormalEnd || code == kit::kLoggedOff || code == kit::kCtrlBreak) {
    ShowTerminateLine(code);
    return;
  }

  {
    // The enclosing block closes the log before the terminate line and the pause.
    ErrorLog log(".ERR");
    // Codes outside this range are not announced on the console here, but still get their log
    // entry below, as a number if ReasonText has no words for them.
    if (code >= kit::kCarrierLost && code <= kit::kFileLockTimeout) {
      platform::console::WriteStandardLine(TimeStamp() + ReasonText(code));
    }
    // Only the reason: where a missing file was looked for was told when it was missed.
    log.WriteLine(TimeStamp() + ReasonText(code));
    log.WriteLine("");
  }
  ShowTerminateLine(code);
  platform::console::Delay(kReasonPauseMs);
}

}  // namespace door
