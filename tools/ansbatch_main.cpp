// ansbatch: no arguments, nothing on standard output (users left out of answer.bat are
// reported on standard error), exit code 0.
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/boot/boot.h"
#include "tools/batch_builder.h"

namespace {

constexpr const char* kUsage =
    "usage: ansbatch\n"
    "Run in the door directory: reads answer.cfg (line 1 the mail system's outbound\n"
    "directory, line 2 the packets' name) and users.dat, and writes answer.bat,\n"
    "which packs the mail of every user with vacation mail on and moves it into the\n"
    "user's mailbox directory answXXXX. Users left out are named on standard error.\n"
    "Run answer.bat with the installed interpreter: COMMAND.COM /c answer.bat\n"
    "See ansbatch(1).\n";

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "ansbatch", kUsage);
  platform::Boot(argc, argv);
  tools::BuildBatch();
  platform::EndProcess(0);
}
