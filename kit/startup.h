// The kit's start-up, before the door's code: defaults, local ANSI reset, command-line
// switches, environment, video and host detection, InitBrovek with every start value
// and the kit's exit procedure.
#pragma once

#include <cstddef>

namespace kit {

// Runs the whole start-up in order (platform::InitProcess must have run).
void KitStartup();
void GetThisNode(std::size_t argumentIndex);
void GetEnvironment();
void InitBrovek();

}  // namespace kit
