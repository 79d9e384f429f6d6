// sz on a line of its own: the sender runs on a socket pair that only this program
// holds, and this program copies between that pair and the caller's line both ways.
// Nothing sz does to its terminal at its exit (a break, a flush of both queues, modes
// set back) reaches the caller's line, so its last bytes ("OO") are never thrown away;
// the copy ends only when the last of them is on the line: written to it and, on a
// terminal, drained.
#pragma once

#include <string>
#include <vector>

#include "platform/transfer/send_report.h"

namespace transfer {

struct SzRun {
  bool started = false;   // false: sz could not be started (and it was said why)
  bool lineLost = false;  // the line took not all of sz's bytes, or sz did not end after a hang-up
  bool hungUp = false;    // the line's input ended while sz ran (sz failed, unless it had finished)
  int status = 0;         // sz's wait status
};

// Runs argv (argv[0] looked up on PATH) with exactly env, between the caller's line
// (lineIn, lineOut: left as they are, blocking or not) and sz, reading sz's standard
// error into report. sz ends with this process (it is killed if this one dies).
SzRun RunOnLine(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int lineIn, int lineOut, SendReport& report);

}  // namespace transfer
