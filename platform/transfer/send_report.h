// The transfer helper's readings: what it was asked for, which lines of answer.bew name
// a packet it may send, and which files lrzsz's sz reports as received.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

enum class Protocol { kXmodem, kYmodem, kZmodem };

struct Request {
  Protocol protocol = Protocol::kZmodem;
  // Every control character escaped (sz -e), for a line that rewrites LF into CR LF.
  bool escape = false;
};

// The words after the program name: one protocol switch (/X, /Y, /Z) and /E for Zmodem,
// either as "/" or "-" and in either case; other words are no switch of ours and are
// passed over. Empty when understood, else why not (nothing is sent then).
std::string ReadRequest(const std::vector<std::string>& args, Request& request);

// "answXXXX\NAME": a mailbox directory (four hex digits) and an 8.3 file name without
// wildcards, the only form the door writes.
bool IsPacketLine(std::string_view line);

// sz's report on standard error (LC_ALL=C), read as it comes in pieces of any size:
// files in the order given, each started by a "Sending" line and delivered only when its
// closing "Bytes Sent" line (the total, not a progress line "N/TOTAL") follows before
// the next file; "skipped" (the receiver refused it, ZSKIP) or no such line leaves it
// undelivered. Only the line being read is kept, so a long transfer's progress costs no
// memory.
class SendReport {
 public:
  explicit SendReport(std::size_t files);
  void Feed(std::string_view bytes);
  // One flag per file, counting a last line without its end.
  std::vector<bool> Delivered() const;

 private:
  struct State {
    std::size_t current = 0;  // files started so far
    bool skipped = false;
    std::vector<bool> delivered;
  };
  static void ReadLine(std::string_view line, State& state);

  State state_;
  std::string partial_;
};

// The whole report at once.
std::vector<bool> DeliveredFiles(std::string_view report, std::size_t files);

// sz's arguments for the request and the host paths to send.
std::vector<std::string> SzArguments(const Request& request, const std::vector<std::string>& paths);

}  // namespace transfer
