// Platform-private: whether the lines the program writes to its standard output also go
// to the host's standard error (a BBS's log), and in what form.
#pragma once

#include <string>
#include <string_view>

namespace platform::console {

struct MirrorFacts {
  bool shown = false;  // the sysop sees the console on a terminal
  bool stderrOpen = false;
  bool stderrSocket = false;        // a socket is a caller's connection, not a log
  bool stderrIsCallerLine = false;  // the same file as the caller's line
};

// Mirrored only while nobody sees the console, and never onto the caller's line.
constexpr bool ShouldMirror(const MirrorFacts& facts) {
  return !facts.shown && facts.stderrOpen && !facts.stderrSocket && !facts.stderrIsCallerLine;
}

// Console bytes as log text: code page 437 as UTF-8, lines ended by LF alone, other
// control characters (BEL, BS, ESC ...) left out.
std::string MirrorText(std::string_view bytes);

}  // namespace platform::console
