// ansbatch: no arguments, nothing on standard output (users left out of answer.bat are
// reported on standard error), exit code 0.
#include "platform/base/process.h"
#include "platform/boot/boot.h"
#include "tools/batch_builder.h"

int main(int argc, char** argv) {
  platform::Boot(argc, argv);
  tools::BuildBatch();
  platform::EndProcess(0);
}
