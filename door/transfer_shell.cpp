// The transfer command's one call into the launcher, alone in this file: the door's
// tests link a recorder of their own in its place, so none is compiled into the door.
#include "door/download.h"
#include "launcher/swap_exec.h"

namespace door::packets {

uint16_t RunTransferShell(std::string_view program, std::string_view tail, uint16_t storeFlags,
                          uint16_t neededParagraphs, bool passEnvironment) {
  return launcher::RunCommand(program, tail, storeFlags, neededParagraphs, passEnvironment);
}

}  // namespace door::packets
