// What the transfer helper asks of the host: the files of the packets answer.bew lists,
// and lrzsz's sz sending them over the caller's line, its standard input and output.
#pragma once

#include <string>
#include <vector>

#include "platform/transfer/send_report.h"

namespace transfer {

// The host file of a listed packet: a regular file the DOS view lists by that name.
bool PacketFile(const std::string& line, std::string& host);

struct SzEnd {
  bool started = false;   // false: sz could not be started (and it was said why)
  bool lineLost = false;  // the line took not all of sz's bytes, or sz did not end after a hang-up
  bool hungUp = false;    // the line's input ended while sz ran
  bool exited = false;    // sz ended by itself, with exitCode; else by signal
  int exitCode = 0;
  int signal = 0;

  bool Succeeded() const { return started && exited && exitCode == 0; }
};

// Sends paths (host paths) with sz as request asks, on the caller's line, reading sz's
// report into report. sz's messages are in the words the report is read in (LC_ALL=C).
// From here on a caller who hangs up in the middle of a write is a write error to this
// program, not a signal that ends it.
SzEnd SendOnCallersLine(const Request& request, const std::vector<std::string>& paths,
                        SendReport& report);

}  // namespace transfer
