// The driver's test seam (Reset in fossil_driver.h): built only into the test
// programs, never into a program.
#include <unistd.h>

#include "platform/base/caller_streams.h"
#include "platform/line/fossil_driver.h"
#include "platform/line/fossil_port.h"

namespace platform::fossil {

using namespace detail;

void Reset() {
  Driver& driver = TheDriver();
  for (Port& port : driver.ports) {
    StopWatching(port);
    DropRelay(port);
    port = Port{};
  }
  driver.loaded = false;
  gHangUpSignal = 0;
  caller_streams::Reset();
  if (gWakeRead >= 0) {
    char sink[64];
    while (read(gWakeRead, sink, sizeof sink) > 0) {
    }
  }
}

}  // namespace platform::fossil
