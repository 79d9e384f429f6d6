// The tools' messages for the sysop.
#include "tools/sysop_messages.h"

#include "platform/dos/dos.h"
#include "tools/shown_text.h"
#include "userfile/answer_cfg.h"

namespace tools {
namespace {

// Starts each line that Complain writes. A tool sets it before its work begins, or anssync's
// messages would carry this default.
std::string gProgram = "ansbatch";

void WriteError(const std::string& line) {
  uint32_t done = 0;
  platform::dos::Write(platform::kStdErr, line.data(), static_cast<uint32_t>(line.size()), done);
}

}  // namespace

void SetProgramName(std::string_view name) {
  gProgram = name;
}

void Complain(std::string_view text) {
  WriteError(gProgram + ": " + std::string(text) + "\r\n");
}

// When the host path cannot be had, the DOS name comes back instead, so a message still names its
// file.
std::string HostPathOf(std::string_view dosName) {
  std::string host;
  if (platform::dos::HostPath(dosName, host) != platform::kDosOk) return std::string(dosName);
  return host;
}

// Returns only string literals, so the view stays valid after the call. ReplaceBatch also passes
// kDosDiskFull for a write that came up short.
std::string_view ReasonOf(uint16_t dosError) {
  switch (dosError) {
    case platform::kDosFileNotFound:
    case platform::kDosPathNotFound:
      return "not found";
    case platform::kDosAccessDenied:
      return "access denied (read-only, a directory, a link or no permission)";
    case platform::kDosTooManyOpenFiles:
      return "too many open files";
    case platform::kDosSharingViolation:
    case platform::kDosLockViolation:
      return "held by another program";
    case platform::kDosDiskFull:
      return "the disk is full";
    case platform::kDosWriteProtect:
      return "the file system is read-only";
    default:
      return "the host refused it";
  }
}

void CheckAnswerConfig() {
  const std::string path = HostPathOf("answer.cfg");
  platform::DosHandle handle = 0;
  // Opened just to learn the error code for the message; the contents are read separately below,
  // after the handle is closed.
  const uint16_t error = platform::dos::Open("answer.cfg", platform::openmode::kRead, handle);
  if (error != platform::kDosOk) {
    Complain(path + ": " + std::string(ReasonOf(error)) +
             "; answer.bat needs its line 1 (the packer's output directory, ending with \\) "
             "and line 2 (the packet name)");
    return;
  }
  platform::dos::Close(handle);
  const userfile::AnswerConfig config = userfile::ReadAnswerConfig();
  if (config.PacketDir.empty() && config.PacketName.empty() && config.XmodemCommand.empty() &&
      config.YmodemCommand.empty() && config.ZmodemCommand.empty() && config.CopyDir.empty()) {
    Complain(path +
             " is empty; answer.bat needs its line 1 (the packer's output directory, ending "
             "with \\) and line 2 (the packet name)");
    return;
  }
  const std::string& dir = config.PacketDir;
  const std::string shown = ShownText(dir, WhereShown(platform::StandardStream::kError));
  // The empty case must come first, since front() and back() need at least one character.
  if (dir.empty()) {
    Complain(path + " line 1 is empty: answer.bat looks for the packets in the door directory");
  } else if (dir.front() == '/') {
    std::string dosForm;
    std::string hint;
    // If the conversion fails, hint stays empty and the message ends without an example.
    if (platform::dos::DosPathOf(dir, dosForm) == platform::kDosOk) {
      if (!dosForm.ends_with('\\')) dosForm += '\\';
      hint = " such as " + ShownText(dosForm, WhereShown(platform::StandardStream::kError));
    }
    Complain(path + " line 1 is a host path (" + shown +
             "): a batch line reads /... as a switch; give its DOS form" + hint);
  } else if (dir.back() != '\\') {
    Complain(path + " line 1 (" + shown + ") does not end with \\: answer.bat looks for " + shown +
             "<name>.*");
  }
  // Either character also makes UntestablePattern true, so each user's block then jumps past its
  // packer line.
  if (dir.find_first_of(" \t") != std::string::npos) {
    Complain(path + " line 1 (" + shown +
             ") holds a blank, which ends a word of a batch line: give the directory's DOS "
             "8.3 form");
  }
  if (config.PacketName.empty()) {
    Complain(path + " line 2 (the packet name) is empty: answer.bat's moves find no packet");
  }
}

// BuildBatch passes false and SyncFlags true. A missing file gets the advice on the directory in
// both cases, as the open mode has no bearing on it.
void ComplainAboutUsers(uint16_t error, bool forWriting) {
  const std::string path = HostPathOf("users.dat");
  std::string text = path + ": " + std::string(ReasonOf(error));
  if (error == platform::kDosFileNotFound || error == platform::kDosPathNotFound) {
    text += "; run in the door directory, where the mail system's users.dat lies";
  } else if (forWriting) {
    text += "; it must open for reading and writing";
  }
  Complain(text);
}

}  // namespace tools
