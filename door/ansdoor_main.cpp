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
    "(users.dat, answer.cfg). DROPDIR holds the BBS's drop file, the newest of\n"
    "DORINFO1.DEF (with EXITINFO.BBS), DOOR32.SYS or DOOR.SYS (default: the current\n"
    "directory). The caller's line: VDOS_COM1=stdio | fd:N | tty:/dev/ttyS0 |\n"
    "connect:[HOST:]PORT | connect:/PATH.sock | dropfile (the line DOOR32.SYS hands over,\n"
    "plain data), each optionally ,telnet (the door negotiates) or ,iac (telnet coding\n"
    "only, for a raw telnet socket) and ,utf8. Any VDOS_COM1 but dropfile wins over\n"
    "what DOOR32.SYS says, local mode (comm type 0) too.\n"
    "Settings after DROPDIR win over the variables (names in any case):\n"
    "  /COM<n>=<value>   VDOS_COM<n> (n 1-8)\n"
    "  /CONSOLE=<value>  VDOS_CONSOLE\n"
    "  /DRIVE<L>=<dir>   VDOS_DRIVE_<L>\n"
    "  /CLOCK=<value>    VDOS_CLOCK\n"
    "  /LOGDIR=<dir>     VDOS_LOGDIR (where the ERROR and DEBUG logs go)\n"
    "The exit code is the termination reason.\n";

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
