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

// Zmodem's sz runs quiet (-q): its progress report, two writes for every block, cost
// sz a fifth of its speed. It still names a file the receiver skipped, and its exit code
// says whether every file went (a file it cannot open, a receiver that cancels or ends
// early, a line lost: not 0). X- and Ymodem's sz reports each file.
bool QuietSz(const Request& request);

// sz's report on standard error (LC_ALL=C), read as it comes in pieces of any size, for
// the paths as given to sz, beside what the receiver sent sz. Quiet: a file is delivered
// unless "skipped: PATH" names it and the receiver did turn a file down (a ZSKIP or ZFERR
// header): sz also says "skipped" of files the receiver took whole when it reads a late
// repeat of a header (seen with sz -e on any line with a relay's delay in it). The caller
// also needs sz's exit code 0. Else files in the order given, each started
// by a "Sending" line and delivered only when its closing "Bytes Sent" line (the total,
// not a progress line "N/TOTAL") follows before the next file; "skipped" (the receiver
// refused it, ZSKIP) or no such line leaves it undelivered. Only the line being read is
// kept, so a long transfer's progress costs no memory.
class SendReport {
 public:
  SendReport(std::vector<std::string> paths, bool quiet);
  void Feed(std::string_view bytes);
  // The receiver's bytes to sz, as they come.
  void FeedReceiver(std::string_view bytes);
  // One flag per file, counting a last line without its end.
  std::vector<bool> Delivered() const;

 private:
  struct State {
    std::size_t current = 0;  // files started so far
    bool skipped = false;
    std::vector<bool> delivered;
    std::vector<bool> namedSkipped;  // quiet: what "skipped" lines named
  };
  void ReadLine(std::string_view line, State& state) const;

  std::vector<std::string> paths_;
  bool quiet_ = false;
  State state_;
  std::string partial_;
  bool receiverRefused_ = false;
  std::string receiverTail_;  // the receiver's last bytes, for a header split between pieces
};

// The whole report at once.
std::vector<bool> DeliveredFiles(std::string_view report, const std::vector<std::string>& paths,
                                 bool quiet, std::string_view receiver = {});

// sz's arguments for the request and the host paths to send.
std::vector<std::string> SzArguments(const Request& request, const std::vector<std::string>& paths);

}  // namespace transfer
