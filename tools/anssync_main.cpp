// anssync: no arguments, "Updated " lines on standard output, exit code 0; 1 when
// users.dat cannot be opened for reading and writing (named on standard error).
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/boot/boot.h"
#include "tools/flag_sync.h"
#include "tools/sysop_messages.h"

namespace {

constexpr const char* kUsage =
    "usage: anssync\n"
    "Run in the door directory: switches vacation mail on in users.dat for every\n"
    "user whose mailbox directory (answXXXX) exists, one \"Updated\" line per record.\n"
    "Exit code 1 when users.dat cannot be opened for reading and writing.\n"
    "See anssync(1).\n";

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "anssync", kUsage);
  platform::Boot(argc, argv);
  tools::SetProgramName("anssync");
  platform::EndProcess(tools::SyncFlags());
}
