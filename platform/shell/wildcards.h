// DOS paths as the interpreter's file commands see them: a pattern expanded into the
// files it names (through find first/next), directories recognised, names joined, and
// the "?"/"*" templates of REN, COPY and MOVE targets applied to a source name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Matches {
  uint16_t error = 0;              // DOS result of the find first when nothing matched
  std::vector<std::string> paths;  // directory part of the pattern + each found name
  std::vector<std::string> names;  // the found names in their host spelling when that is
                                   // plain ASCII (a copy keeps "pkt.su1"), else as DOS shows them
};

// Ordinary files (archive, read-only) matching pattern, in the order DOS returns them.
Matches Expand(std::string_view pattern);
bool HasWildcards(std::string_view path);
// True for an existing directory, a drive ("C:") and a root ("C:\", "\").
bool IsDirectory(std::string_view path);
// The directory part of path, up to and including its last "\", "/" or ":".
std::string DirectoryPart(std::string_view path);
std::string Join(std::string_view dir, std::string_view name);
// "*.BAK" applied to "PKT.SU1" gives "PKT.BAK"; "?" keeps the source character, "*"
// the rest of the source's name or extension.
std::string ApplyTemplate(std::string_view source, std::string_view pattern);
// Message text of a DOS error for the file commands.
std::string_view ErrorText(uint16_t error);

}  // namespace shell
