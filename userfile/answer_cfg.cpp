// Reading answer.cfg through the DOS view.
#include "userfile/answer_cfg.h"

#include <array>

#include "platform/base/control_chars.h"
#include "platform/dos/dos.h"

namespace userfile {

namespace {
constexpr std::size_t kLines = 6;
// Indexed by line number from 0, so the order must match the fields of AnswerConfig.
constexpr std::array<std::size_t, kLines> kCapacity = {64, 8, 255, 255, 255, 255};
constexpr char kCtrlZ = static_cast<char>(platform::control::kCtrlZ);
}  // namespace

AnswerConfig ReadAnswerConfig(std::string_view path) {
  std::array<std::string, kLines> lines;
  platform::DosHandle handle = 0;
  if (platform::dos::Open(path, platform::openmode::kRead, handle) == platform::kDosOk) {
    std::size_t line = 0;
    // Kept across reads, so a CR that ends one chunk and the LF that starts the next still count
    // as one line end.
    bool afterCr = false;
    bool done = false;
    char chunk[4096];
    while (!done) {
      uint32_t got = 0;
      if (platform::dos::Read(handle, chunk, sizeof chunk, got) != platform::kDosOk || got == 0)
        break;
      for (uint32_t i = 0; i < got && !done; ++i) {
        const char c = chunk[i];
        // Ctrl-Z ends the text even in the middle of a line; the characters before it are kept.
        if (c == kCtrlZ) {
          done = true;
        } else if (c == '\n' && afterCr) {
          afterCr = false;  // the LF of CR LF
        } else if (c == '\r' || c == '\n') {
          afterCr = (c == '\r');
          // Stopping at the sixth line end keeps line below kLines, the size of both arrays.
          if (++line == kLines) done = true;
        } else {
          afterCr = false;
          // Characters beyond the capacity are skipped one by one, so the rest of a long line
          // never spills into the next field.
          if (lines[line].size() < kCapacity[line]) lines[line] += c;
        }
      }
    }
    platform::dos::Close(handle);
  }
  return AnswerConfig{lines[0], lines[1], lines[2], lines[3], lines[4], lines[5]};
}

}  // namespace userfile
