// The transfer helper's two readings: which lines of answer.bew name a packet it may
// send, and which files lrzsz's sz reports as received.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

// "answXXXX\NAME": a mailbox directory (four hex digits) and an 8.3 file name without
// wildcards, the only form the door writes.
bool IsPacketLine(std::string_view line);

// sz's report on standard error (LC_ALL=C): files in the order given, each started by
// a "Sending" line and delivered only when its "Bytes Sent" line follows before the
// next file; "skipped" (the receiver refused it, ZSKIP) or no such line leaves it
// undelivered. The result has one flag per file.
std::vector<bool> DeliveredFiles(std::string_view report, std::size_t files);

enum class Protocol { kXmodem, kYmodem, kZmodem };

// sz's arguments for protocol and the host paths to send.
std::vector<std::string> SzArguments(Protocol protocol, const std::vector<std::string>& paths);

}  // namespace transfer
