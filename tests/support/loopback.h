// TCP on 127.0.0.1 for a caller's line: a listener on a port of the system's choice, and
// a connected pair. Failures throw std::runtime_error with the host's reason.
#pragma once

#include <utility>

namespace testsupport {

// A listening socket and, in port, where it listens.
int LoopbackListener(int& port);

// The caller's socket and the one accepted for it.
std::pair<int, int> LoopbackPair();

}  // namespace testsupport
