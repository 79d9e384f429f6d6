// Redirections in a command tail: the five forms <, >, >>, >& and >&> are taken out of
// the tail, and the child's standard handles are pointed at their files for the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

namespace launcher {

// Input, output and error; a name starts with '>' when the file is appended to.
struct Redirections {
  std::array<std::string, 3> names;
};

// Parses from position `at` (the first '<' or '>') on and removes each operator and its
// name from the tail. False for a missing name or a handle redirected twice.
bool ParseRedirections(std::string& tail, std::size_t at, Redirections& redirections);

// The standard handles as they were before the redirections (FFFFh: not redirected).
struct SavedStandardHandles {
  std::array<uint16_t, 3> duplicates{0xFFFF, 0xFFFF, 0xFFFF};
};

// Applies the redirections in the order input, output, error. On a failure every
// handle already redirected is put back and the DOS error code is returned.
uint16_t ApplyRedirections(const Redirections& redirections, SavedStandardHandles& saved);
// Points each redirected standard handle back at its saved duplicate and closes that.
void RestoreStandardHandles(SavedStandardHandles& saved);

}  // namespace launcher
