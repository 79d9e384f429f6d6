// The swapping executor: runs a program or command line with the door's memory image
// written to expanded memory, extended memory or a swap file, the blocks given back to
// DOS, redirections applied to the child's standard handles, and the image read back.
#pragma once

#include <cstdint>
#include <string_view>

namespace launcher {

namespace storeflag {
constexpr uint16_t kUseEms = 0x0001;
constexpr uint16_t kUseXms = 0x0002;
constexpr uint16_t kUseSwapFile = 0x0004;
constexpr uint16_t kXmsFirst = 0x0010;
constexpr uint16_t kHiddenSwapFile = 0x0040;
constexpr uint16_t kCreateUnique = 0x0080;
constexpr uint16_t kNoPreallocate = 0x0100;
constexpr uint16_t kNoPreallocateRemote = 0x0200;
constexpr uint16_t kKeepEnvironment = 0x4000;
}  // namespace storeflag

// Result: the launcher's own codes (0101h ... 06FFh) or the child's termination type
// (high byte) and exit code (low byte); 0 is a normal end with exit code 0.
uint16_t RunCommand(std::string_view program, std::string_view tail, uint16_t storeFlags,
                    uint16_t neededParagraphs, bool passEnvironment);

// The launcher's start-up (after the kit's, before the door's code).
void LauncherStartup();

}  // namespace launcher
