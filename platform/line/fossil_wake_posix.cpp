// The driver's signals: SIGHUP and SIGTERM end the call as a lost carrier, and a pipe
// turns readable when one came so the idle wait ends. The end steps that send what is
// waiting and give a terminal line its modes back are installed with the handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/base/idle_sources.h"
#include "platform/base/process.h"
#include "platform/line/fossil_port.h"

namespace platform::fossil::detail {

volatile sig_atomic_t gHangUpSignal = 0;
int gWakeRead = -1;  // readable once a hang-up or end signal came: the idle wait ends
int gWakeWrite = -1;

namespace {

void OnHangUp(int) {
  gHangUpSignal = 1;
  if (gWakeWrite >= 0) {
    const char byte = 1;
    ssize_t ignored = write(gWakeWrite, &byte, 1);
    (void)ignored;
  }
}

// Every line's bytes reach the caller before the process ends.
void DrainAtExit() {
  for (Port& port : TheDriver().ports) {
    if (!port.line || port.lost || port.wire.empty()) continue;
    FlushBeforeClose(port);
  }
}

// A terminal line gets its modes back when the process really ends.
void RestoreLines() {
  for (Port& port : TheDriver().ports) {
    if (port.line) port.line->RestoreModes();
  }
}

}  // namespace

bool HangUpSignalled() {
  return gHangUpSignal != 0;
}

int SignalWakeFd() {
  return gWakeRead;
}

// SIGHUP (the line hung up) and SIGTERM (the BBS shuts the node down) both end the call
// as a lost carrier.
void InstallHangUpHandler() {
  Driver& driver = TheDriver();
  if (driver.hangUpHandler) return;
  driver.hangUpHandler = true;
  if (gWakeRead < 0) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWakeRead = fds[0];
      gWakeWrite = fds[1];
    }
  }
  idle::AddWaitSource(SignalWakeFd);
  idle::AddWaitDeadline(HeldDueMs);
  AddEndStep(EndStage::kFlush, DrainAtExit);
  AddEndStep(EndStage::kRestore, RestoreLines);
  WatchLineForChildren();
  for (int signal : {SIGHUP, SIGTERM}) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // A door started with the signal ignored (nohup) keeps it so.
    if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) continue;
    // Only recorded: the watchdog sees the carrier gone and ends the program its way
    // (which gives the sysop's terminal back too).
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnHangUp;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace platform::fossil::detail
