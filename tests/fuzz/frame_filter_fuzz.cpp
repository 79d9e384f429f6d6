// Fuzzes the filter that keeps a transfer's frames out of the door's keys with whatever a
// caller sends after a download, in pieces and at times the input chooses. Unarmed, every
// byte passes as it came; armed, the door gets the caller's bytes in their order with only
// frames taken out, every byte is either the door's or counted in a dropped frame, and
// nothing is held once the hold has run out.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/line/frame_filter.h"

namespace {

// Pieces of frames, so that the fuzzer meets whole and broken ones often.
constexpr std::string_view kPieces[] = {
    "**\x18"
    "B",
    "*\x18"
    "A",
    "*\x18"
    "C",
    "**\x18"
    "B0800000000022d\r\n",
    "0100000023be50\r\x8a\x11",
    "\x18\x18\x18\x18",
    "\x08\x08",
    "OO",
    "\x18"
    "\x18"
    "l",
    "\x15",
    "\x06",
    "C",
};

bool InOrderWithin(const std::string& part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool armed = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::frame_filter::Filter filter;
  uint64_t now = 1000;
  if (armed) filter.Arm(now);
  std::string in;
  std::string out;
  std::size_t dropped = 0;
  // Each piece: a kind byte (a frame's piece, or a length of bytes that follow), a pause.
  while (rest.size() >= 2) {
    const auto kind = static_cast<uint8_t>(rest[0]);
    now += static_cast<uint8_t>(rest[1]) * 8;  // up to about two seconds between pieces
    rest.remove_prefix(2);
    std::string_view piece;
    if ((kind & 0x80) != 0) {
      piece = kPieces[(kind & 0x7F) % std::size(kPieces)];
    } else {
      piece = rest.substr(0, kind % 32);
      rest.remove_prefix(piece.size());
    }
    filter.Release(now, out);
    filter.Feed(piece, now, out);
    in.append(piece);
    for (const auto& frame : filter.TakeDropped()) dropped += frame.bytes;
  }
  now += platform::frame_filter::kQuietLimitMs + platform::frame_filter::kHoldMs + 1;
  filter.Release(now, out);
  for (const auto& frame : filter.TakeDropped()) dropped += frame.bytes;
  if (!armed && out != in) abort();
  if (filter.Holding() || filter.DueMs().has_value()) abort();
  if (!InOrderWithin(out, in)) abort();
  if (out.size() + dropped != in.size()) abort();
  return 0;
}
