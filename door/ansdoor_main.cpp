// ansdoor: the vacation-mail door. The kit starts up, then the door's main flow runs
// from the drop file to the closing screen; every way out passes the termination handler.
#include <string>

#include "door/main_flow.h"
#include "kit/startup.h"
#include "launcher/swap_exec.h"
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/boot/boot.h"
#include "platform/console/console.h"
#include "platform/shell/interpreter.h"

namespace {

// The drop-file directory is the door's first parameter, as the BBS passes it.
std::string FirstArgument() {
  const auto& arguments = platform::Arguments();
  return arguments.empty() ? std::string() : arguments.front();
}

constexpr const char* kUsage =
    "usage: ansdoor [DROPDIR] [/N<node>] [/DEBUG] [/SETTING=value ...]\n"
    "The vacation-mail door, started by the BBS for one caller in the door directory\n"
    "(users.dat, answer.cfg, answer.hlp, the answXXXX mailboxes). DROPDIR (default:\n"
    "the current directory) holds the BBS's drop file; the newest of DORINFO1.DEF\n"
    "(DORINFO<n>.DEF on node n) with EXITINFO.BBS, DOOR32.SYS or DOOR.SYS is read.\n"
    "  /N<node>          the node (names ERROR<node>.ERR); default DOOR32.SYS's, or 1\n"
    "  /DEBUG            writes the debug log DEBUG<node>.BVK (also BV_DEBUG=ON)\n"
    "VDOS_COM1, the caller's line (VDOS_COM<n> for port n):\n"
    "  stdio             standard input and output (a pty, a socket from socat)\n"
    "  fd:N              an inherited socket or terminal, descriptor N\n"
    "  tty:/dev/ttyS0    a serial port; DCD is carrier\n"
    "  connect:[HOST:]PORT, connect:/PATH.sock\n"
    "                    connect to a BBS waiting on a TCP port or Unix-domain socket\n"
    "  dropfile          the line DOOR32.SYS hands over (a socket: plain data)\n"
    "  each optionally followed by ,telnet (the door negotiates) or ,iac (telnet\n"
    "  coding only), and ,utf8 (a UTF-8 terminal). Any value but dropfile wins over\n"
    "  DOOR32.SYS, local mode (comm type 0) too.\n"
    "VDOS_CONSOLE, the sysop's screen: tty (this terminal), a terminal device such\n"
    "  as /dev/pts/7 (watch from there), or none.\n"
    "VDOS_DRIVE_<L>=<dir> maps drive L: (C: is /); VDOS_CLOCK=skip passes pauses.\n"
    "Settings after DROPDIR win over the variables (names in any case):\n"
    "  /COM<n>=<value>   VDOS_COM<n> (n 1-8)\n"
    "  /CONSOLE=<value>  VDOS_CONSOLE\n"
    "  /DRIVE<L>=<dir>   VDOS_DRIVE_<L>\n"
    "  /CLOCK=<value>    VDOS_CLOCK\n"
    "  /LOGDIR=<dir>     VDOS_LOGDIR (where the ERROR and DEBUG logs go)\n"
    "  /PUBLISH=off      VDOS_PUBLISH: no console for answatch to attach to\n"
    "  /WATCHDIR=<dir>   VDOS_WATCHDIR (where the console is published)\n"
    "  /WATCHGROUP=<g>   VDOS_WATCHGROUP (a group whose members may watch)\n"
    "The exit code is the termination reason. See ansdoor(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Copied alone into a door directory, the door is its own COMMAND.COM.
  shell::RunAsInterpreterWhenNamedSo(argc, argv);
  platform::AnswerUsageRequest(argc, argv, "ansdoor", kUsage);
  platform::Boot(argc, argv, platform::BootKind::kDoor);
  // The door's standard output is the local console, as CON is on a PC.
  platform::console::InstallAsStandardOutput();
  kit::KitStartup();
  launcher::LauncherStartup();
  door::DoorMain(FirstArgument());
}
