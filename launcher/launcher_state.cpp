// The launcher's one owner of state; see launcher_state.h.
#include "launcher/launcher_state.h"

namespace launcher {

LauncherSession& Launcher() {
  static LauncherSession session;
  return session;
}

void ResetLauncher() {
  Launcher() = LauncherSession{};
}

}  // namespace launcher
