// The main menu: vacation mail on and off, download, quit and help, redrawn after every
// choice until the caller leaves with "4".
#pragma once

namespace door {

void MainMenu();

}  // namespace door
