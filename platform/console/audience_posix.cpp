// Who can see the local screen: the facts a program in local mode asks before it waits
// for a sysop.
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/console/view.h"

namespace platform::console {

bool ScreenShown() {
  return view::Shown();
}

bool StandardInputIsTerminal() {
  return isatty(0) == 1;
}

}  // namespace platform::console
