// What the door keeps for the call, in one owner with named parts: the caller's record,
// answer.cfg and the open users.dat (user_lookup.h), and the download's packet table and
// results (download.h), and the random numbers the closing screen draws. One reset puts them, and
// the procedure variables the menu calls through, back to how a freshly started program has
// them; the main flow and test fixtures call it.
#pragma once

#include <random>

#include "door/download.h"
#include "door/user_lookup.h"

namespace door {

struct DoorState {
  CallerState caller;
  packets::DownloadState download;
  std::minstd_rand random;  // seeded from the time of day at start-up
};

DoorState& TheDoor();

// users.dat closed, everything back to a fresh program's.
void ResetDoor();

}  // namespace door
