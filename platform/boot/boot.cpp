#include "platform/boot/boot.h"

#include "platform/base/argument_settings.h"
#include "platform/base/caller_streams.h"
#include "platform/base/parent_death.h"
#include "platform/base/process.h"
#include "platform/line/fossil_driver.h"

namespace platform {

void Boot(int argc, char** argv, BootKind kind) {
  InitProcess(argc, argv);
  EndWithParent();
  if (kind == BootKind::kDoor) {
    // Until its drop file is read, the door's terminal may be the caller's: nothing the
    // settings tell goes there.
    caller_streams::AwaitDropFile();
    ApplyArgumentSettings(Arguments());
  }
  fossil::InstallDriver();
}

}  // namespace platform
