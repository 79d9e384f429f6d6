// ansbatch: no arguments, nothing on standard output (users left out of answer.bat and
// what keeps it from working are reported on standard error), exit code 0; 1 when
// users.dat cannot be read or answer.bat cannot be put in place, so that a scheduler's
// "ansbatch && COMMAND.COM /c answer.bat" stops there.
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/boot/boot.h"
#include "tools/batch_builder.h"
#include "tools/sysop_messages.h"

namespace {

constexpr const char* kUsage =
    "usage: ansbatch\n"
    "Run in the door directory: reads answer.cfg (line 1 the mail system's outbound\n"
    "directory, line 2 the packets' name) and users.dat, and writes answer.bat,\n"
    "which packs the mail of every user with vacation mail on and a mailbox\n"
    "directory (answXXXX) into that mailbox. Packets left in the outbound directory\n"
    "go to ANSWHOLD (ANSWHOLD\\answXXXX: user XXXX's). Users left out are named on\n"
    "standard error. Exit code 1 when users.dat cannot be read or answer.bat cannot\n"
    "be written. Run answer.bat with the installed interpreter:\n"
    "  ansbatch && COMMAND.COM /c answer.bat\n"
    "See ansbatch(1).\n";

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "ansbatch", kUsage);
  platform::Boot(argc, argv);
  tools::SetProgramName("ansbatch");
  platform::EndProcess(tools::BuildBatch());
}
