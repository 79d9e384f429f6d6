// The door's main flow from the kit's start-up to the closing screen, the status-bar
// pages the door fills, and the not-found and closing screens.
#pragma once

#include <string>

namespace door {

constexpr char kProgramName[] = "KIVO Dozadodar Uradivi";
constexpr char kVersionText[] = "2.50";

// Everything after the kit's start-up; ends the program.
[[noreturn]] void DoorMain(const std::string& dropDir);
void FillStatusLines();
void UserNotFound();
[[noreturn]] void ClosingScreen();

}  // namespace door
