// The transfer command: a template from answer.cfg with the connection's speed and port
// put in, run through the command interpreter with the door swapped out.
#include <algorithm>
#include <string>

#include "door/download.h"
#include "door/texts.h"
#include "kit/session.h"
#include "launcher/command_resolution.h"
#include "launcher/swap_exec.h"

namespace door::packets {

namespace {

constexpr uint16_t kShellStoreFlags = 0x0207;  // EMS, XMS, swap file; no pre-sizing remotely
constexpr uint16_t kSwapAlways = 0xFFFF;
constexpr std::size_t kValueLength = 10;

// The drop file's text goes into a command line: only its leading digits are taken, so
// no speed text can add a redirection, a pipe, a quote or a switch to the command.
std::string SpeedText() {
  const std::string& baud = kit::Session().BaudText.str();
  const std::size_t space = baud.find(' ');
  if (space == std::string::npos) return {};
  std::size_t digits = 0;
  while (digits < std::min(space, kValueLength) && baud[digits] >= '0' && baud[digits] <= '9') {
    ++digits;
  }
  return baud.substr(0, digits);
}

// Always a number: the port counted from 1.
std::string PortText() {
  return ByteText(static_cast<uint8_t>(kit::Session().ComPort + 1)).substr(0, kValueLength);
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

ShellRunnerProcedure ShellRunner = launcher::RunCommand;

std::string ExpandCommand(std::string_view commandTemplate) {
  std::string work(commandTemplate);
  std::size_t from = 0;
  while (true) {
    const std::size_t p = work.find('*', from);
    if (p == std::string::npos) break;
    const bool hasLetter = p + 1 < work.size();
    const char letter = hasLetter ? work[p + 1] : '\0';
    std::string value;
    if (letter == 'B' || letter == 'b') value = SpeedText();
    if (letter == 'P' || letter == 'p') value = PortText();
    // Any character after the "*" is its letter, a NUL too.
    const std::size_t taken = hasLetter ? 2 : 1;
    work.replace(p, taken, value);
    from = p + value.size();
  }
  return work;
}

void RunShellCommand(std::string_view commandLine) {
  DownloadState& state = Download();
  // An empty template (answer.cfg missing or short) sends nothing, and the interpreter
  // would report success for an empty line: the packets must stay.
  if (IsBlank(commandLine)) {
    state.TransferOk = false;
    return;
  }
  const std::string interpreter = launcher::GetEnvVar("COMSPEC");
  const uint16_t result = ShellRunner(interpreter, "/c " + std::string(commandLine),
                                      kShellStoreFlags, kSwapAlways, true);
  state.TransferOk = result == 0;
}

}  // namespace door::packets
