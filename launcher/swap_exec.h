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

// The launcher's own results. Those marked "| code" carry a code in the low byte.
namespace runresult {
constexpr uint16_t kStoreFailure = 0x0100;         // | 1 or 2, the two below
constexpr uint16_t kNoStore = 0x0101;              // no swap store could be set up
constexpr uint16_t kLayoutError = 0x0102;          // the launcher's code lies in the resident part
constexpr uint16_t kProgramNotFound = 0x0200;      // | the negated CheckPath error: invalid path
constexpr uint16_t kNoInterpreter = 0x0207;        // a batch file or no name, and no COMSPEC
constexpr uint16_t kExecRefused = 0x0300;          // | DOS error of the load and execute call
constexpr uint16_t kNoEnvironmentMemory = 0x0400;  // no heap block for the child's environment
constexpr uint16_t kBadStoreKind = 0x0500;         // swapping without one of the three stores
constexpr uint16_t kBlockLost = 0x0501;            // a counted block left the memory chain
constexpr uint16_t kImageWriteFailed = 0x0502;     // the store refused the image (released)
constexpr uint16_t kBadRedirection = 0x0600;       // | DOS error opening a redirection file
static_assert((kStoreFailure | 1) == kNoStore && (kStoreFailure | 2) == kLayoutError);
}  // namespace runresult

// Result: the launcher's own codes (0101h ... 06FFh) or the child's termination type
// (high byte) and exit code (low byte); 0 is a normal end with exit code 0.
uint16_t RunCommand(std::string_view program, std::string_view tail, uint16_t storeFlags,
                    uint16_t neededParagraphs, bool passEnvironment);

// The launcher's start-up (after the kit's, before the door's code).
void LauncherStartup();

}  // namespace launcher
