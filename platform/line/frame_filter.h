// Platform-private: keeps a file transfer's frames out of the door's keys once a
// transfer has ended (a caller's receiver repeats its closing frames after the door has
// taken the line back). A pure byte filter on the caller's input, telnet already taken
// out; the time of every call is given, never read.
//
// Data model: bytes that could start a frame wait in `held_`, each with its arrival time,
// and are matched again from the front after every byte; whatever stops matching is
// delivered (a frame's part that is surely protocol is dropped instead), and the front
// byte is delivered at most kHoldMs after it came. A dropped frame is kept in `open_`
// while bytes that belong to its end may still follow (a hex header's trailer), then
// goes to `dropped_` for the debug log. Off until Arm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::frame_filter {

// The longest a byte that could start a frame is held back.
constexpr uint64_t kHoldMs = 500;
// X/YMODEM's answers are dropped only in the quiet window: from arming until the line
// has said nothing for kQuietMs, at most kQuietLimitMs.
constexpr uint64_t kQuietMs = 500;
constexpr uint64_t kQuietLimitMs = 3000;

enum class FrameKind : uint8_t {
  kHexHeader,     // ZPAD ZPAD ZDLE 'B' and 14 hex digits (with its trailer)
  kBinaryHeader,  // ZPAD ZDLE 'A', 'C' or 'D' and its body
  kBrokenHeader,  // the start of a header that stopped matching
  kCancel,        // two or more CAN, and the backspaces after them
  kOverAndOut,    // "OO" after a ZFIN
  kAnswer,        // X/YMODEM's NAK, ACK or 'C' in the quiet window
};

struct Dropped {
  FrameKind kind = FrameKind::kHexHeader;
  std::size_t bytes = 0;
  int type = -1;  // a whole header's frame type (8: ZFIN)
};

// One line for the debug log.
std::string Describe(const Dropped& frame);

// The frame type of the whole ZMODEM header (hex or binary) that text starts with;
// nullopt when it starts with none or with one cut short.
std::optional<int> HeaderType(std::string_view text);

class Filter {
 public:
  // From now on frames are dropped; the quiet window starts again.
  void Arm(uint64_t nowMs);
  bool Armed() const { return armed_; }

  // The caller's bytes in, the door's appended to out; what could start a frame is held.
  void Feed(std::string_view bytes, uint64_t nowMs, std::string& out);
  // Delivers (or drops, when it is surely protocol) what has been held long enough.
  void Release(uint64_t nowMs, std::string& out);
  // When Release has held bytes to deliver; nullopt while nothing is held.
  std::optional<uint64_t> DueMs() const;
  bool Holding() const { return !held_.empty(); }
  // Forgets the held bytes; the filter stays armed.
  void Purge();
  // The held bytes as they came, no longer held (a child takes the line over).
  std::string TakeHeld();
  // The frames dropped since the last call whose ends are known.
  std::vector<Dropped> TakeDropped();

 private:
  void Step(char byte, uint64_t nowMs, std::string& out);
  // Settles the front of held_ until it is a frame's unfinished start (or empty).
  void Settle(std::string& out);
  void Drop(FrameKind kind, std::size_t bytes, int type, uint64_t nowMs);
  void Deliver(std::size_t count, std::string& out);
  void CloseFrame();
  bool OverAndOutDue() const;

  bool armed_ = false;
  uint64_t armedMs_ = 0;
  uint64_t lastByteMs_ = 0;
  bool quietWindow_ = false;
  std::string held_;
  std::vector<uint64_t> arrivals_;  // of each held byte
  std::optional<Dropped> open_;
  uint64_t lastDropMs_ = 0;
  int trailerLeft_ = 0;  // trailer bytes a hex header may still have
  bool afterFin_ = false;
  std::vector<Dropped> dropped_;
};

}  // namespace platform::frame_filter
