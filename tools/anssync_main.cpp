// anssync: no arguments, "Updated " lines on standard output, exit code 0.
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/boot/boot.h"
#include "tools/flag_sync.h"

namespace {

constexpr const char* kUsage =
    "usage: anssync\n"
    "Run in the door directory: switches vacation mail on in users.dat for every\n"
    "user whose mailbox directory (answXXXX) exists, one \"Updated\" line per record.\n"
    "See anssync(1).\n";

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "anssync", kUsage);
  platform::Boot(argc, argv);
  tools::SyncFlags();
  platform::EndProcess(0);
}
