// The door's one owner of state; see door_state.h.
#include "door/door_state.h"

#include "door/menu_procedures.h"
#include "kit/file_display.h"

namespace door {

DoorState& TheDoor() {
  static DoorState state;
  return state;
}

CallerState& Caller() {
  return TheDoor().caller;
}

namespace packets {
DownloadState& Download() {
  return TheDoor().download;
}
}  // namespace packets

void ResetDoor() {
  ResetCaller();
  packets::Download() = packets::DownloadState{};
  TheDoor().random = std::minstd_rand{};
  DownloadPackets = packets::DownloadPackets;
  ShowFile = kit::ShowFile;
}

}  // namespace door
