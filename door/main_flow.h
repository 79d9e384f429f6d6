// The door's main flow from the kit's start-up to the closing screen, the status-bar
// pages the door fills, and the not-found and closing screens.
#pragma once

#include <string>

#include "kit/session.h"

namespace door {

constexpr char kProgramName[] = "KIVO Dozadodar Uradivi";
constexpr char kVersionText[] = "2.50";

// Who could see a door in local mode: the local screen on a terminal, someone at the
// door's standard input, or its console published for a sysop to attach to later.
struct LocalAudience {
  bool screenShown = false;
  bool inputTerminal = false;
  bool consolePublished = false;
};

// A door in local mode with nobody to show it to would wait at its menu until the BBS
// kills it: it says why and ends as without a FOSSIL driver instead.
bool ServesNoOne(const LocalAudience& audience);
// The sysop's line for that end: which drop file said local mode, and what to set.
std::string NoOneToServeText(const kit::DoorSession& session);

// Everything after the kit's start-up; ends the program.
[[noreturn]] void DoorMain(const std::string& dropDir);
void FillStatusLines();
void UserNotFound();
[[noreturn]] void ClosingScreen();

}  // namespace door
