#include "platform/boot/boot.h"

#include "platform/base/parent_death.h"
#include "platform/base/process.h"
#include "platform/line/fossil_driver.h"

namespace platform {

void Boot(int argc, char** argv) {
  InitProcess(argc, argv);
  EndWithParent();
  fossil::InstallDriver();
}

}  // namespace platform
