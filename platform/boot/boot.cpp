/*
 * Runs the two start-up steps in order: process first, driver second.
 */
#include "platform/boot/boot.h"

#include "platform/base/process.h"
#include "platform/line/fossil_driver.h"

namespace platform {

void Boot(int argc, char** argv) {
  InitProcess(argc, argv);
  fossil::InstallDriver();
}

}  // namespace platform
