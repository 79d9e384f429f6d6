// answer.cfg: the door's configuration, six text lines in the current directory,
// shared by the door and ansbatch. Lines end with CR LF, LF or CR; a missing line reads
// as empty; a longer line keeps its first characters up to the field's length.
#pragma once

#include <string>
#include <string_view>

namespace userfile {

struct AnswerConfig {
  std::string PacketDir;      // line 1, at most 64 characters
  std::string PacketName;     // line 2, at most 8
  std::string XmodemCommand;  // lines 3-6, at most 255 each
  std::string YmodemCommand;
  std::string ZmodemCommand;
  std::string CopyDir;
};

// Reads answer.cfg (or the file at path); a missing or unreadable file gives empty lines.
AnswerConfig ReadAnswerConfig(std::string_view path = "answer.cfg");

}  // namespace userfile
