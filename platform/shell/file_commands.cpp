// COPY, MOVE, DEL and REN: each source pattern expanded through find first/next, the
// target a directory, a "?"/"*" template or one file. A command whose pattern matched
// nothing, or any of whose files failed, ends with a non-zero result.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/shell/shell.h"
#include "platform/shell/wildcards.h"

namespace shell {
namespace {

namespace dos = platform::dos;

// Both the buffer size and the most that one Read in CopyFile may ask for, so the two must stay
// equal.
constexpr uint32_t kCopyBlock = 32 * 1024;

// Drops words that start with "/", so switches are accepted but have no effect: "/Y A.TXT B.TXT"
// leaves the two names.
std::vector<std::string> Files(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (!a.empty() && a[0] != '/') out.push_back(a);
  }
  return out;
}

// The precision in %.*s is needed because a string_view need not end in a zero byte.
void PrintCount(unsigned count, std::string_view what) {
  char line[64];
  std::snprintf(line, sizeof line, "%9u file(s) %.*s", count, static_cast<int>(what.size()),
                what.data());
  PrintLine(line);
}

// Falls back to the path as given when it cannot be resolved, so callers have a name to show or
// compare in either case.
std::string FullOf(const std::string& path) {
  std::string full;
  return dos::FullPath(path, full) == platform::kDosOk ? full : path;
}

// Compares names, not contents: two spellings match when FullPath turns them into the same text.
bool SameFile(const std::string& a, const std::string& b) {
  return FullOf(a) == FullOf(b);
}

// Copies source to target (appending when asked); the DOS error of the first failure.
uint16_t CopyFile(const std::string& source, const std::string& target, bool append) {
  platform::DosHandle in = 0;
  uint16_t error = dos::Open(source, platform::openmode::kRead, in);
  if (error != platform::kDosOk) return error;
  platform::DosHandle out = 0;
  // Appending opens the target without creating it. Copy asks for it only from the second joined
  // source on, when the first has gone through Create.
  if (append) {
    error = dos::Open(target, platform::openmode::kWrite, out);
    uint32_t at = 0;
    if (error == platform::kDosOk) error = dos::Seek(out, 0, platform::SeekOrigin::kEnd, at);
  } else {
    error = dos::Create(target, 0, out);
  }
  if (error != platform::kDosOk) {
    dos::Close(in);
    return error;
  }
  std::vector<char> buffer(kCopyBlock);
  while (error == platform::kDosOk) {
    uint32_t got = 0;
    error = dos::Read(in, buffer.data(), kCopyBlock, got);
    // A successful read of no bytes is the end of the file, and leaves error at kDosOk.
    if (error != platform::kDosOk || got == 0) break;
    uint32_t put = 0;
    error = dos::Write(out, buffer.data(), got, put);
    // DOS reports a full disk as a short write without an error, so the count has to be checked as
    // well.
    if (error == platform::kDosOk && put < got) error = platform::kDosDiskFull;
  }
  dos::Close(in);
  dos::Close(out);
  return error;
}

// A move between two file systems: a copy under a temporary name in the target's
// directory, renamed into place once whole, so whoever lists that directory (a door
// sending the packets there) never sees a half-copied file under the target's name.
uint16_t MoveAcross(const std::string& from, const std::string& to) {
  std::string temporary;
  platform::DosHandle handle = 0;
  uint16_t error = dos::CreateUnique(DirectoryPart(to), 0, temporary, handle);
  if (error != platform::kDosOk) return error;
  // CreateUnique hands back an open handle, but CopyFile opens the file by name itself; only the
  // reserved name is needed.
  dos::Close(handle);
  error = CopyFile(from, temporary, false);
  if (error == platform::kDosOk) error = dos::Rename(temporary, to);
  if (error != platform::kDosOk) {
    // The source has not been touched at this point, so dropping the temporary file leaves it as
    // the only copy.
    dos::Delete(temporary);
    return error;
  }
  // The source goes last, once the target has its final name. If this delete fails, its error is
  // returned and both files exist.
  return dos::Delete(from);
}

// How a target name is built: the source's name inside a directory, the source's name passed
// through a template, or the target exactly as typed.
enum class TargetKind : uint8_t { kDirectory, kTemplate, kFile };

// No target means the current directory. A name that is neither an existing directory nor a
// pattern counts as a file, whether it exists or not.
TargetKind KindOf(const std::string& target) {
  if (target.empty() || IsDirectory(target)) return TargetKind::kDirectory;
  if (HasWildcards(target)) return TargetKind::kTemplate;
  return TargetKind::kFile;
}

// DirectoryPart has to return the start of target with its separator, as its length cuts off the
// template: "OUT\*.BAK" splits into "OUT\" and "*.BAK". For kFile the source's name is ignored, so
// all sources get the same target.
std::string TargetFor(TargetKind kind, const std::string& target, const std::string& name) {
  switch (kind) {
    case TargetKind::kDirectory:
      return target.empty() ? name : Join(target, name);
    case TargetKind::kTemplate: {
      std::string dir = DirectoryPart(target);
      return dir + ApplyTemplate(name, target.substr(dir.size()));
    }
    case TargetKind::kFile:
      break;
  }
  return target;
}

void NotFound(const std::string& pattern) {
  PrintLine("File not found - " + pattern);
}

// COPY and MOVE take a source and an optional target.
bool OneOrTwoFiles(const std::vector<std::string>& files) {
  if (files.empty()) {
    PrintLine("Required parameter missing");
    return false;
  }
  if (files.size() > 2) {
    PrintLine("Too many parameters");
    return false;
  }
  return true;
}

}  // namespace

// The matches are collected before the first copy, so files the command creates are not picked up
// as sources. One failed file does not stop the others unless they are being joined.
int Copy(const std::vector<std::string>& args) {
  std::vector<std::string> files = Files(args);
  if (!OneOrTwoFiles(files)) return kFailed;
  std::string source = files[0];
  // Naming a directory copies the files in it, as if "\*.*" had been typed.
  if (!HasWildcards(source) && IsDirectory(source)) source = Join(source, "*.*");
  const std::string target = files.size() > 1 ? files[1] : std::string();
  Matches m = Expand(source);
  if (m.paths.empty()) {
    NotFound(files[0]);
    PrintCount(0, "copied");
    return kFailed;
  }
  const TargetKind kind = KindOf(target);
  // Several sources onto one file are joined into it, as DOS does.
  const bool joined = kind == TargetKind::kFile && m.paths.size() > 1;
  // Names are listed for a pattern and for a directory; the second shows as source no longer being
  // what was typed.
  const bool listNames = HasWildcards(source) || source != files[0];
  bool failed = false;
  unsigned copied = 0;
  for (size_t i = 0; i < m.paths.size(); ++i) {
    const std::string to = TargetFor(kind, target, m.names[i]);
    if (listNames) PrintLine(m.paths[i]);
    // Must come before CopyFile, whose Create would empty the file before it was read.
    if (SameFile(m.paths[i], to)) {
      PrintLine("File cannot be copied onto itself");
      failed = true;
      continue;
    }
    uint16_t error = CopyFile(m.paths[i], to, joined && i > 0);
    if (error != platform::kDosOk) {
      PrintLine(ErrorText(error));
      failed = true;
      // Going on would leave a gap inside the joined file. Separate targets do not depend on each
      // other, so there the loop continues.
      if (joined) break;
      continue;
    }
    // Joined sources count as one file: three files copied onto ALL.TXT report 1.
    if (!joined || i == 0) ++copied;
  }
  PrintCount(copied, "copied");
  return failed || copied == 0 ? kFailed : 0;
}

// Each file is renamed where possible and copied only when the target is on another device. A
// failed file is reported and the rest still move.
int Move(const std::vector<std::string>& args) {
  std::vector<std::string> files = Files(args);
  if (!OneOrTwoFiles(files)) return kFailed;
  const std::string& source = files[0];
  const std::string target = files.size() > 1 ? files[1] : std::string();
  const TargetKind kind = KindOf(target);
  Matches m = Expand(source);
  // Reached only when the target is not an existing directory, since that would make kind
  // kDirectory.
  if (m.paths.empty() && kind == TargetKind::kFile && IsDirectory(source)) {
    // A directory is renamed.
    uint16_t error = dos::Rename(source, target);
    if (error == platform::kDosOk) return 0;
    PrintLine(ErrorText(error));
    return kFailed;
  }
  if (m.paths.empty()) {
    NotFound(source);
    return kFailed;
  }
  // Refused before any file is touched: each move would replace the one before it, leaving only
  // the last.
  if (kind == TargetKind::kFile && m.paths.size() > 1) {
    PrintLine("Cannot move multiple files to a single file");
    return kFailed;
  }
  bool failed = false;
  for (size_t i = 0; i < m.paths.size(); ++i) {
    const std::string& from = m.paths[i];
    const std::string to = TargetFor(kind, target, m.names[i]);
    const std::string shown = FullOf(from) + " => " + FullOf(to);
    // Without this check the delete below would remove the source itself.
    if (SameFile(from, to)) {
      PrintLine(shown + " [ok]");
      continue;
    }
    // An existing file of that name is replaced, as DOS's MOVE does.
    uint8_t attributes = 0;
    uint16_t error = platform::kDosOk;
    // Failing to get attributes is taken to mean that the name is free. A directory of that name
    // is refused, not deleted.
    if (dos::GetAttributes(to, attributes) == platform::kDosOk) {
      error = (attributes & platform::attr::kDirectory) != 0 ? uint16_t{platform::kDosAccessDenied}
                                                             : dos::Delete(to);
    }
    if (error == platform::kDosOk) error = dos::Rename(from, to);
    // Rename is tried first, and its "not same device" error is what selects the slower copy.
    // Other errors go straight to the report.
    if (error == platform::kDosNotSameDevice) error = MoveAcross(from, to);
    if (error != platform::kDosOk) {
      PrintLine(shown + " [" + std::string(ErrorText(error)) + "]");
      failed = true;
      continue;
    }
    PrintLine(shown + " [ok]");
  }
  return failed ? kFailed : 0;
}

// Each argument is expanded on its own. With A.TXT missing, "DEL A.TXT B.TXT" reports it, still
// deletes B.TXT and returns kFailed.
int Delete(const std::vector<std::string>& args) {
  std::vector<std::string> files = Files(args);
  if (files.empty()) {
    PrintLine("Required parameter missing");
    return kFailed;
  }
  bool failed = false;
  for (const std::string& file : files) {
    // DEL DIR empties the directory, as DEL DIR\*.* would.
    const std::string pattern = !HasWildcards(file) && IsDirectory(file) ? Join(file, "*.*") : file;
    Matches m = Expand(pattern);
    if (m.paths.empty()) {
      PrintLine(m.error == platform::kDosPathNotFound ? "Path not found" : "File not found");
      failed = true;
      continue;
    }
    for (const std::string& path : m.paths) {
      uint16_t error = dos::Delete(path);
      if (error != platform::kDosOk) {
        PrintLine(ErrorText(error));
        failed = true;
      }
    }
  }
  return failed ? kFailed : 0;
}

int Rename(const std::vector<std::string>& args) {
  std::vector<std::string> files = Files(args);
  if (files.size() < 2) {
    PrintLine("Required parameter missing");
    return kFailed;
  }
  if (files.size() > 2) {
    PrintLine("Too many parameters");
    return kFailed;
  }
  // The new name stays in the source's directory: it carries no path of its own.
  if (files[1].find_first_of("\\/:") != std::string::npos) {
    PrintLine("Invalid parameter");
    return kFailed;
  }
  // The list is complete before the first rename, so a file is not matched again under its new
  // name.
  Matches m = Expand(files[0]);
  if (m.paths.empty()) {
    PrintLine("File not found");
    return kFailed;
  }
  const std::string dir = DirectoryPart(files[0]);
  bool failed = false;
  for (size_t i = 0; i < m.paths.size(); ++i) {
    // The template applies to the bare name and the source's directory is put back in front: for
    // "REN SUB\*.TXT *.BAK", dir is "SUB\" and A.TXT becomes "SUB\A.BAK".
    const std::string to = dir + ApplyTemplate(m.names[i], files[1]);
    if (dos::Rename(m.paths[i], to) != platform::kDosOk) {
      PrintLine("Duplicate file name or file not found");
      failed = true;
    }
  }
  return failed ? kFailed : 0;
}

}  // namespace shell
