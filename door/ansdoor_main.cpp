// ansdoor: the vacation-mail door. The kit starts up, then the door's main flow runs
// from the drop file to the closing screen; every way out passes the termination handler.
#include <string>

#include "door/main_flow.h"
#include "kit/startup.h"
#include "launcher/swap_exec.h"
#include "platform/base/process.h"
#include "platform/boot/boot.h"
#include "platform/console/console.h"

namespace {

// The drop-file directory is the door's first parameter, as the BBS passes it.
std::string FirstArgument() {
  const auto& arguments = platform::Arguments();
  return arguments.empty() ? std::string() : arguments.front();
}

}  // namespace

int main(int argc, char** argv) {
  platform::Boot(argc, argv);
  // The door's standard output is the local console, as CON is on a PC.
  platform::console::InstallAsStandardOutput();
  kit::KitStartup();
  launcher::LauncherStartup();
  door::DoorMain(FirstArgument());
}
