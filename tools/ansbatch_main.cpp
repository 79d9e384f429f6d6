// ansbatch: no arguments, no output, exit code 0.
#include "platform/base/process.h"
#include "tools/batch_builder.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  tools::BuildBatch();
  platform::EndProcess(0);
}
