// anssync: no arguments, "Updated " lines on standard output, exit code 0.
#include "platform/base/process.h"
#include "platform/boot/boot.h"
#include "tools/flag_sync.h"

int main(int argc, char** argv) {
  platform::Boot(argc, argv);
  tools::SyncFlags();
  platform::EndProcess(0);
}
