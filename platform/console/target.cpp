// Where the sysop's view is: the decision from VDOS_CONSOLE, the door's own standard
// streams and the caller's line bindings.
#include <strings.h>

#include "platform/console/view.h"

namespace platform::console::view {

bool CallerOnStdio(const ViewFacts& facts) {
  return facts.anyPortOnStdio || (!facts.anyPortSet && !facts.stdinTerminal);
}

ViewChoice ChooseView(const ViewFacts& facts) {
  // Drawing on the caller's own line would show the sysop's screen to the caller.
  const bool ownTerminalFree = facts.stdinTerminal && facts.stdoutTerminal && !CallerOnStdio(facts);
  const std::string& setting = facts.consoleSetting;
  if (!facts.consoleSet || setting.empty()) {
    return {ownTerminalFree ? ViewKind::kOwnTerminal : ViewKind::kNone, {}};
  }
  if (strcasecmp(setting.c_str(), "tty") == 0) {
    return {ownTerminalFree ? ViewKind::kOwnTerminal : ViewKind::kNone, {}};
  }
  if (setting.front() == '/') return {ViewKind::kDevice, setting};
  return {ViewKind::kNone, {}};
}

}  // namespace platform::console::view
