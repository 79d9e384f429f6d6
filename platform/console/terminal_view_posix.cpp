// The sysop's view on a host terminal: the door's own (VDOS_CONSOLE=tty) or another
// terminal device. The terminal is put in raw mode (no echo, no line editing, no signal
// keys: Ctrl-C arrives as a byte and is Ctrl-Break) and given back on every way out:
// Close, process exit, termination signals and fatal signals. The signal handlers only
// use async-signal-safe calls: tcsetattr, write, sigaction, raise.
//
// The view never holds the door: frames are written without blocking. A terminal that
// cannot take a frame now (a stuck or suspended window) keeps the rest of it pending and
// the frames in between are skipped; once it takes bytes again it gets what changed
// since the last frame it was sent, which brings it up to the current cells.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/caller_streams.h"
#include "platform/base/child_wait.h"
#include "platform/base/diagnostics.h"
#include "platform/base/idle_sources.h"
#include "platform/console/console.h"
#include "platform/console/view.h"

namespace platform::console::view {
namespace {

constexpr int kSizeRecheckMs = 1000;  // a device terminal gets no SIGWINCH of ours
constexpr char kBellByte[] = "\a";

// State the signal handlers read: plain values only.
volatile sig_atomic_t gRaw = 0;
int gTermFd = -1;  // the terminal whose modes were changed
int gOutFd = -1;
struct termios gSaved {};
volatile sig_atomic_t gInterrupts = 0;
volatile sig_atomic_t gResized = 0;
bool gFinished = false;  // the program is ending: the terminal stays given back
int gWakeRead = -1;
int gWakeWrite = -1;

constexpr int kRestoredSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS,
                                    SIGFPE,  SIGILL, SIGABRT, SIGPIPE};
struct sigaction gOldActions[sizeof(kRestoredSignals) / sizeof(int)] = {};
struct sigaction gOldInterrupt {};
struct sigaction gOldResize {};

void RestoreTerminalFromSignal() {
  if (!gRaw) return;
  gRaw = 0;
  tcsetattr(gTermFd, TCSANOW, &gSaved);
  ssize_t ignored = write(gOutFd, kTerminalRestore, sizeof(kTerminalRestore) - 1);
  (void)ignored;
}

void Wake() {
  if (gWakeWrite < 0) return;
  const char byte = 1;
  ssize_t ignored = write(gWakeWrite, &byte, 1);
  (void)ignored;
}

void OnEndingSignal(int sig) {
  const int saved = errno;
  for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    if (kRestoredSignals[i] != sig) continue;
    const struct sigaction& old = gOldActions[i];
    const bool oldIsFunction =
        (old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
    if (oldIsFunction && (sig == SIGHUP || sig == SIGTERM || sig == SIGPIPE)) {
      // Someone else (the caller's line) handles this one and ends the program its way.
      if (old.sa_flags & SA_SIGINFO) {
        old.sa_sigaction(sig, nullptr, nullptr);
      } else {
        old.sa_handler(sig);
      }
      errno = saved;
      return;
    }
    RestoreTerminalFromSignal();
    child_wait::SignalRunningGroup(SIGHUP);  // a transfer program ends with the program
    sigaction(sig, &old, nullptr);
    raise(sig);  // delivered to the previous disposition once this handler returns
  }
  errno = saved;
}

void OnInterrupt(int) {
  const int saved = errno;
  if (gInterrupts > 0) {
    // A second one while the first is still not taken: the program is not listening.
    RestoreTerminalFromSignal();
    child_wait::SignalRunningGroup(SIGHUP);
    sigaction(SIGINT, &gOldInterrupt, nullptr);
    raise(SIGINT);
  } else {
    gInterrupts = gInterrupts + 1;
    Wake();
  }
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  gResized = 1;
  Wake();
  errno = saved;
}

uint64_t HostMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

ViewFacts HostFacts() {
  ViewFacts facts;
  if (const char* setting = std::getenv("VDOS_CONSOLE")) {
    facts.consoleSet = true;
    facts.consoleSetting = setting;
  }
  facts.stdinTerminal = isatty(0) == 1;
  facts.stdoutTerminal = isatty(1) == 1;
  facts.anyPortOnStdio = caller_streams::CallerOnStandardStreams();
  for (int port = 1; port <= 8; ++port) {
    const std::string name = "VDOS_COM" + std::to_string(port);
    const char* value = std::getenv(name.c_str());
    if (!value) continue;
    facts.anyPortSet = true;
    const std::string_view v(value);
    if (v == "stdio" || v.starts_with("stdio,")) facts.anyPortOnStdio = true;
  }
  return facts;
}

struct View {
  bool chosen = false;
  bool shown = false;
  bool ownsFd = false;
  bool initialised = false;
  bool sizeFromSignal = false;
  int inFd = -1;
  int outFd = -1;
  bool ownsOut = false;  // outFd is our own non-blocking open of the terminal
  std::string pending;   // the rest of the last frame, not yet taken
  int bells = 0;
  Frame last;
  TerminalSize size;
  uint64_t sizeCheckedMs = 0;
  std::string pendingInput;
};

View& TheView() {
  static View view;
  return view;
}

TerminalSize QuerySize(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {};
}

void InstallSignals() {
  if (gWakeRead < 0) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWakeRead = fds[0];
      gWakeWrite = fds[1];
    }
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEndingSignal;
  for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    struct sigaction old {};
    sigaction(kRestoredSignals[i], nullptr, &old);
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) continue;
    sigaction(kRestoredSignals[i], &action, &gOldActions[i]);
  }
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, &gOldInterrupt);
  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &gOldResize);
}

void RemoveSignals() {
  for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    struct sigaction current {};
    sigaction(kRestoredSignals[i], nullptr, &current);
    if (current.sa_handler == OnEndingSignal)
      sigaction(kRestoredSignals[i], &gOldActions[i], nullptr);
  }
  sigaction(SIGINT, &gOldInterrupt, nullptr);
  sigaction(SIGWINCH, &gOldResize, nullptr);
  gInterrupts = 0;
  gResized = 0;
}

void AtExit() {
  platform::console::Shutdown();
}

void Warn(const std::string& text) {
  Tell("VDOS_CONSOLE: " + text);
}

bool Open(View& v, const ViewChoice& choice) {
  if (choice.kind == ViewKind::kNone) return false;
  if (choice.kind == ViewKind::kOwnTerminal) {
    v.inFd = 0;
    v.outFd = 1;
    v.ownsFd = false;
    v.sizeFromSignal = true;
    // A new open of the same terminal, so the non-blocking mode stays ours.
    char name[256] = {};
    if (ttyname_r(1, name, sizeof name) == 0) {
      const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        v.outFd = fd;
        v.ownsOut = true;
      }
    }
  } else {
    const int fd = open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      Warn("cannot open " + choice.device + ": " + std::strerror(errno));
      return false;
    }
    // Only a terminal: a file named by mistake must not be overwritten with frames.
    if (!isatty(fd)) {
      close(fd);
      Warn(choice.device + " is not a terminal");
      return false;
    }
    v.inFd = v.outFd = fd;
    v.ownsFd = true;
    v.sizeFromSignal = false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct termios saved {};
  if (tcgetattr(v.inFd, &saved) != 0) {
    if (v.ownsFd) close(v.inFd);
    return false;
  }
  struct termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  gSaved = saved;
  gTermFd = v.inFd;
  gOutFd = v.outFd;  // non-blocking: a stuck terminal cannot hold a signal handler
  InstallSignals();
  tcsetattr(v.inFd, TCSANOW, &raw);
  gRaw = 1;
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    atExitRegistered = true;
    std::atexit(AtExit);
  }
  v.size = QuerySize(v.outFd);
  v.sizeCheckedMs = HostMs();
  v.initialised = false;
  return true;
}

// The terminal went away (the sysop closed it): the door goes on with memory only.
std::vector<std::string>& KeptLines() {
  static std::vector<std::string> lines;
  return lines;
}

bool SameTerminal(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

bool KeepToldLine(std::string_view line) {
  const View& v = TheView();
  if (!v.shown || !SameTerminal(v.outFd, 2)) return false;
  KeptLines().emplace_back(line);
  return true;
}
[[maybe_unused]] const bool kKeepsToldLines = (SetStandardErrorKeeper(KeepToldLine), true);

void Lose(View& v) {
  if (gRaw) {
    gRaw = 0;
    tcsetattr(v.inFd, TCSANOW, &gSaved);
  }
  // What the sysop was told while the view held standard error's terminal, now that the
  // terminal has its modes back.
  for (const std::string& line : KeptLines()) WriteAll(2, line);
  KeptLines().clear();
  RemoveSignals();
  if (v.ownsOut) close(v.outFd);
  if (v.ownsFd) close(v.inFd);
  v.shown = false;
  v.ownsOut = false;
  v.inFd = v.outFd = -1;
  v.pending.clear();
}

// Writes what the terminal takes now; false when it is gone.
bool FlushPending(View& v) {
  while (!v.pending.empty()) {
    const ssize_t n = write(v.outFd, v.pending.data(), v.pending.size());
    if (n > 0) {
      v.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

}  // namespace

bool Shown() {
  View& v = TheView();
  if (!v.chosen && !gFinished) {
    const ViewFacts facts = HostFacts();
    const ViewChoice choice = ChooseView(facts);
    // The door's own terminal may yet turn out to be the caller's: a DOOR32.SYS without a
    // handle puts the caller there, unless VDOS_COM1 names the line itself.
    if (choice.kind == ViewKind::kOwnTerminal && DropFileMayPutCallerOnStandardStreams())
      return false;
    v.chosen = true;
    const std::string& setting = facts.consoleSetting;
    if (facts.consoleSet && !setting.empty() && setting.front() != '/' &&
        strcasecmp(setting.c_str(), "tty") != 0 && strcasecmp(setting.c_str(), "none") != 0) {
      Warn(setting + " is not understood (tty, none or a terminal device such as /dev/pts/7)");
    }
    v.shown = Open(v, choice);
  }
  return v.shown;
}

bool IsOpen() {
  return TheView().shown;
}

bool ShownOn(int fd) {
  const View& v = TheView();
  if (!v.shown) return false;
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0) return false;
  for (int own : {v.inFd, v.outFd}) {
    if (own >= 0 && fstat(own, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
        a.st_rdev == b.st_rdev)
      return true;
  }
  return false;
}

void Show(const Frame& frame) {
  View& v = TheView();
  if (!Shown()) return;
  if (!FlushPending(v)) return Lose(v);
  if (!v.pending.empty()) return;  // still behind: this frame is skipped
  const uint64_t now = HostMs();
  if (gResized || (!v.sizeFromSignal && now - v.sizeCheckedMs >= kSizeRecheckMs)) {
    gResized = 0;
    v.sizeCheckedMs = now;
    const TerminalSize size = QuerySize(v.outFd);
    if (!(size == v.size)) {
      v.size = size;
      v.initialised = false;
    }
  }
  for (; v.bells > 0; --v.bells) v.pending += kBellByte;
  v.pending += RenderFrame(v.initialised, v.last, frame, v.size);
  v.last = frame;
  v.initialised = true;
  if (!FlushPending(v)) Lose(v);
}

void Bell() {
  if (Shown()) ++TheView().bells;
}

std::string Read(int wait_ms) {
  View& v = TheView();
  std::string bytes;
  if (!Shown()) return bytes;
  // Drain the wake-up pipe: its only job was to end a poll.
  if (gWakeRead >= 0) {
    char sink[64];
    while (read(gWakeRead, sink, sizeof sink) > 0) {
    }
  }
  struct pollfd pfd = {v.inFd, POLLIN, 0};
  int timeout = wait_ms;
  for (;;) {
    const int ready = poll(&pfd, 1, timeout);
    if (ready < 0 && errno == EINTR) break;
    if (ready <= 0) break;
    if (pfd.revents & (POLLERR | POLLNVAL)) {
      Lose(v);
      break;
    }
    char buffer[256];
    const ssize_t n = read(v.inFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      Lose(v);  // hang-up of the sysop's terminal
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() >= 4096) break;
    timeout = 0;
  }
  return bytes;
}

bool TakeInterrupt() {
  if (gInterrupts == 0) return false;
  gInterrupts = 0;
  return true;
}

int KeyboardFd() {
  return Shown() ? TheView().inFd : -1;
}
int WakeFd() {
  return Shown() ? gWakeRead : -1;
}

void Close() {
  View& v = TheView();
  if (v.shown) {
    // Leave the last frame standing and the shell's prompt on the line after the cursor.
    std::string bytes = kTerminalRestore;
    if (v.initialised) {
      const int row = std::min<int>(v.last.cursorRow, v.size.rows);
      bytes += "\x1b[" + std::to_string(row) + ";" +
               std::to_string(std::min<int>(v.last.cursorColumn, v.size.columns)) + "H";
      if (v.last.cursorColumn != 1) bytes += "\r\n";
    }
    // A terminal that takes nothing now gets its modes back all the same.
    FlushPending(v);
    if (v.pending.empty()) WriteAll(v.outFd, bytes);
    Lose(v);
  }
  v = View{};
  gFinished = false;
}

void Finish() {
  Close();
  gFinished = true;
}

namespace {

// A drop file said the caller is on the door's own terminal: a view drawn there gives it
// back at once, before the line takes it, and is not drawn there again.
void ReleaseOwnTerminal() {
  View& v = TheView();
  if (!v.shown || v.ownsFd || !caller_streams::CallerOnStandardStreams()) return;
  WriteAll(v.outFd, kTerminalRestore);
  Lose(v);
}

}  // namespace

// An idle door wakes for the sysop's keys and for a signal's wake-up.
[[maybe_unused]] const bool kWatched =
    (idle::AddWaitSource(KeyboardFd), idle::AddWaitSource(WakeFd),
     caller_streams::AddChangeStep(ReleaseOwnTerminal), true);

}  // namespace platform::console::view
