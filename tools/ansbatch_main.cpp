// ansbatch: no arguments, no output, exit code 0.
#include "platform/base/process.h"
#include "platform/boot/boot.h"
#include "tools/batch_builder.h"

int main(int argc, char** argv) {
  platform::Boot(argc, argv);
  tools::BuildBatch();
  platform::EndProcess(0);
}
