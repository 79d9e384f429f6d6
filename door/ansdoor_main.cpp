// ansdoor: the vacation-mail door. The kit starts up, the termination handler takes
// over every way out, and the drop file named by the first argument is read.
#include <string>

#include "door/trapexit.h"
#include "kit/dropfile.h"
#include "kit/exit.h"
#include "kit/session.h"
#include "kit/startup.h"
#include "kit/termination.h"
#include "platform/process.h"

namespace {

// The drop-file directory is the door's first parameter, as the BBS passes it.
std::string FirstArgument() {
  const auto& arguments = platform::Arguments();
  return arguments.empty() ? std::string() : arguments.front();
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  kit::KitStartup();
  // The launcher's start-up goes here, between the kit and the door's own code.
  kit::ExitHook = door::Trapexit;
  kit::GetDorinfo(kit::Session().DorinfoNode, FirstArgument());
  kit::Halt(kit::kNormalEnd);
}
