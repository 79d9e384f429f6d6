// Pattern expansion and name templates of the file commands, over the DOS view.
#include "platform/shell/wildcards.h"

#include <cstdint>

#include "platform/dos/dos.h"

namespace shell {
namespace {

// Found files: ordinary ones only, as DOS's COPY and DEL take them.
constexpr uint8_t kFileMask = 0;

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

// Splits at the first dot, so "A.B.C" gives base "A" and extension "B.C"; a name without a dot is
// all base. Both results are views into name and last only as long as it does.
void SplitName(std::string_view name, std::string_view& base, std::string_view& ext) {
  size_t dot = name.find('.');
  base = name.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Builds one part by position: "A?*" over "PKT" gives "A", then "K" from position 1, then the rest
// from position 2, so "AKT". A "?" or "*" past the end of the source adds nothing, and whatever
// follows a "*" is ignored.
std::string ApplyPart(std::string_view source, std::string_view pattern, size_t width) {
  std::string out;
  for (size_t i = 0; i < pattern.size() && out.size() < width; ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (i < source.size()) out.append(source.substr(i));
      break;
    }
    if (c == '?') {
      if (i < source.size()) out += source[i];
      continue;
    }
    out += c;
  }
  // The loop checks the width only before each step, so the text a "*" appends can overshoot and
  // is cut here.
  return out.substr(0, width);
}

std::string SpelledName(const std::string& path, const std::string& dosName) {
  std::string host;
  if (platform::dos::HostPath(path, host) != platform::kDosOk) return dosName;
  std::string leaf = host.substr(host.rfind('/') + 1);
  for (char c : leaf) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return dosName;
  }
  return platform::dos::IsValidName(leaf) ? leaf : dosName;
}

}  // namespace

Matches Expand(std::string_view pattern) {
  Matches m;
  std::string dir = DirectoryPart(pattern);
  platform::DosFindData dta;
  uint16_t error = platform::dos::FindFirst(pattern, kFileMask, dta);
  while (error == platform::kDosOk) {
    m.paths.push_back(dir + dta.name);
    m.names.push_back(SpelledName(m.paths.back(), dta.name));
    error = platform::dos::FindNext(dta);
  }
  // The loop ends only on an error code, the normal end of the search included, so the code is
  // kept only when nothing was found.
  m.error = m.paths.empty() ? error : 0;
  return m;
}

bool HasWildcards(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

bool IsDirectory(std::string_view path) {
  if (path.empty()) return false;
  std::string p(path);
  bool hasDrive = p.size() >= 2 && p[1] == ':';
  // Trailing slashes are stripped down to the root but not through it: "C:\DIR\" becomes "C:\DIR",
  // while "C:\" keeps its slash and takes the root branch below.
  size_t rootLength = hasDrive ? 2 : 0;
  while (p.size() > rootLength + 1 && IsSlash(p.back())) p.pop_back();
  if (p.size() == rootLength || (p.size() == rootLength + 1 && IsSlash(p.back()))) {
    // A drive or a root: it exists when a search in it finds the directory.
    platform::DosFindData dta;
    uint16_t error = platform::dos::FindFirst(Join(p, "*.*"), 0x16, dta);
    // An empty root still exists, so finding no file counts as success; other errors, such as an
    // invalid drive, do not.
    return error == platform::kDosOk || error == platform::kDosNoMoreFiles ||
           error == platform::kDosFileNotFound;
  }
  uint8_t attributes = 0;
  return platform::dos::GetAttributes(p, attributes) == platform::kDosOk &&
         (attributes & platform::attr::kDirectory) != 0;
}

std::string DirectoryPart(std::string_view path) {
  size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // No backslash goes after a colon: "C:" and "X" give "C:X", which stays relative to the drive's
  // current directory, where "C:\X" would name the root.
  if (!out.empty() && !IsSlash(out.back()) && out.back() != ':') out += '\\';
  return out.append(name);
}

// Base and extension are matched separately and cut to 8 and 3 characters: "X*.?" over
// "LONGNAME.TXT" gives "XONGNAME.T". An empty extension brings no dot, so "NEW" over "PKT.SU1"
// gives plain "NEW".
std::string ApplyTemplate(std::string_view source, std::string_view pattern) {
  std::string_view sourceBase;
  std::string_view sourceExt;
  std::string_view patternBase;
  std::string_view patternExt;
  SplitName(source, sourceBase, sourceExt);
  SplitName(pattern, patternBase, patternExt);
  std::string out = ApplyPart(sourceBase, patternBase, 8);
  std::string ext = ApplyPart(sourceExt, patternExt, 3);
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::string_view ErrorText(uint16_t error) {
  switch (error) {
    case platform::kDosFileNotFound:
    case platform::kDosNoMoreFiles:
      return "File not found";
    case platform::kDosPathNotFound:
      return "Path not found";
    case platform::kDosAccessDenied:
      return "Access denied";
    case platform::kDosInvalidDrive:
      return "Invalid drive specification";
    case platform::kDosDiskFull:
      return "Insufficient disk space";
    case platform::kDosWriteProtect:
      return "Write protect error";
    case platform::kDosSharingViolation:
      return "Sharing violation";
    case platform::kDosTooManyOpenFiles:
      return "Too many open files";
    default:
      return "General failure";
  }
}

}  // namespace shell
