// Platform-private: the sysop's view as the teletype console uses it. Where the view is
// (VDOS_CONSOLE) is chosen on first use; "not shown" means the cells live in memory only
// and there is no keyboard.
#pragma once

#include <string>
#include <string_view>

#include "platform/console/terminal_view.h"

namespace platform::console::view {

enum class ViewKind : uint8_t { kNone, kOwnTerminal, kDevice };

struct ViewChoice {
  ViewKind kind = ViewKind::kNone;
  std::string device;  // for kDevice
  bool operator==(const ViewChoice&) const = default;
};

// What the choice depends on, read from the host.
struct ViewFacts {
  bool consoleSet = false;     // VDOS_CONSOLE is set
  std::string consoleSetting;  // its value
  bool stdinTerminal = false;
  bool stdoutTerminal = false;
  bool anyPortSet = false;      // some VDOS_COM1..8 is set
  bool anyPortOnStdio = false;  // some VDOS_COM1..8 is "stdio" or "stdio,..."
};

// tty: the door's own terminal, when standard input and output are terminals and the
// caller is not on them; an absolute path: that terminal device; none or anything else:
// memory only. Unset: tty when that is possible, else none.
ViewChoice ChooseView(const ViewFacts& facts);

// True when the caller's line is the door's standard input and output.
bool CallerOnStdio(const ViewFacts& facts);

// Opens the view on first call; true while it is shown.
bool Shown();
// True while it is shown, without opening it.
bool IsOpen();
// True while it is shown on the terminal that descriptor fd is open on.
bool ShownOn(int fd);
// Draws what changed since the last frame.
void Show(const Frame& frame);
// Sounds the terminal's bell with the next Show.
void Bell();
// Bytes the sysop's keyboard sent; waits up to wait_ms for the first when none is there.
std::string Read(int wait_ms);
// True once for each interrupt signal (SIGINT) that arrived.
bool TakeInterrupt();
// Descriptors the idle wait watches (-1 when none): the keyboard and the signal wake-up.
int KeyboardFd();
int WakeFd();
// Gives the terminal back; the next Shown chooses again (for tests).
void Close();
// Gives the terminal back for good: the program is ending.
void Finish();

}  // namespace platform::console::view
