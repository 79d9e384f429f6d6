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

namespace seams {
void SetCriticalErrorProbe(std::function<bool()> probe) {
  Launcher().seams.criticalErrorProbe = std::move(probe);
}
void SetLauncherCodeParagraphs(uint16_t paragraphs) {
  Launcher().seams.codeParagraphs = paragraphs;
}
}  // namespace seams

}  // namespace launcher
