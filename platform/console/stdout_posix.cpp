// The program's standard output as the console (the DOS CON sink), its copy on the
// host's standard error while the console is not shown, and the console's end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/base/caller_streams.h"
#include "platform/base/cp437.h"
#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/console/mirror.h"
#include "platform/console/view.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"

namespace platform::console {
namespace {

struct MirrorState {
  bool decided = false;
  bool mirror = false;
  bool atLineStart = true;
};

MirrorState& Mirror() {
  static MirrorState state;
  return state;
}

MirrorFacts HostMirrorFacts() {
  MirrorFacts facts;
  facts.shown = view::Shown();
  struct stat st {};
  facts.stderrOpen = fstat(2, &st) == 0;
  facts.stderrSocket = facts.stderrOpen && S_ISSOCK(st.st_mode);
  facts.stderrIsCallerLine = StandardErrorIsCallerLine();
  return facts;
}

void WriteHost(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written is no reason to stop the door
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string MirrorText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7F)) {
      cp437::AppendUtf8(out, byte < 0x80 ? byte : cp437::ToUnicode(byte));
    }
  }
  return out;
}

void WriteStandardOutput(std::string_view bytes) {
  Write(bytes);
  MirrorState& m = Mirror();
  if (!m.decided) {
    m.decided = true;
    m.mirror = ShouldMirror(HostMirrorFacts());
  }
  if (!m.mirror) return;
  const std::string text = MirrorText(bytes);
  if (text.empty()) return;
  WriteHost(2, text);
  m.atLineStart = text.back() == '\n';
}

void WriteStandardLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteStandardOutput(line);
}

void InstallAsStandardOutput() {
  Mirror() = MirrorState{};
  dos::SetConsoleSink(&WriteStandardOutput);
  dos::UseConsoleAsStandardHandles();
}

void Shutdown() {
  if (view::IsOpen()) Present();
  view::Finish();
  // A last line without its end (the Ctrl-Break line) still ends the log's line.
  MirrorState& m = Mirror();
  if (m.mirror && !m.atLineStart) {
    WriteHost(2, "\n");
    m.atLineStart = true;
  }
}

// Where the caller is became known: whether to copy lines to standard error is decided
// again.
void Redecide() {
  Mirror().decided = false;
}
[[maybe_unused]] const bool kRedecidedForCaller = (caller_streams::AddChangeStep(Redecide), true);

// A reported failure on the sysop's screen as a line of the console, where the sysop
// looks; standard error is spared when it is that terminal, whose frames would hide it.
bool EchoOnScreen(std::string_view message) {
  if (!view::Shown()) return false;
  WriteLine(message);
  Present();
  return view::ShownOn(2);
}
[[maybe_unused]] const bool kEchoed = (SetConsoleEcho(EchoOnScreen), true);

// The sysop's terminal gets its modes back and the last line of a mirrored console its
// line end on the way out.
[[maybe_unused]] const bool kShutDownAtEnd = (AddEndStep(EndStage::kRestore, Shutdown), true);

}  // namespace platform::console
