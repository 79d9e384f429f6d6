// The frame filter as a table: every kind of frame a transfer program leaves on the
// line, fed whole, split at every byte into two reads and byte by byte, then a key the
// caller typed, which must still arrive; what could start a frame is held 500 ms on the
// given clock and then delivered in order.
#include "platform/line/frame_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using platform::frame_filter::Dropped;
using platform::frame_filter::Filter;
using platform::frame_filter::FrameKind;
using platform::frame_filter::kHoldMs;

// Times in these tests are counted from this arming time. It is not 0, so a filter that measured
// the quiet window from clock zero would see 1010 ms where the rows mean 10.
constexpr uint64_t kArmMs = 1000;
constexpr uint64_t kInWindow = 10;       // the frames come this long after the transfer
constexpr uint64_t kAfterWindow = 4000;  // past the 3 s limit of the quiet window

// A hex escape swallows all hex digits after it, so the literal is split after \x18 to keep the B
// and the digits apart. The header is 18 bytes: two stars, Ctrl-X, B and 14 hex digits.
const std::string kZfin =
    "**\x18"
    "B0800000000022d";
const std::string kZrinit =
    "**\x18"
    "B0100000023be50";
const std::string kZrpos =
    "**\x18"
    "B0900000000a87c";
const std::string kAbort = std::string(10, '\x18') + std::string(10, '\b');

// The same frames can give different keys by afterArmMs: bare NAK, ACK and C are dropped inside
// the quiet window and are the caller's keys after it.
struct Row {
  const char* name;
  uint64_t afterArmMs;
  std::string frames;  // what the line carries before the caller's key
  std::string keys;    // what of it reaches the door
  // The count covers the raw bytes with the trailer: 18 of header plus CR and LF is 20, and an XON
  // makes it 21.
  std::vector<std::pair<FrameKind, std::size_t>> dropped;  // noted, in order
};

// Strings with zero bytes are given their length, since a plain literal would end at the first
// zero. In the CRC-16 row, three lead bytes are followed by seven values (type, four data bytes,
// two of checksum), two of them escaped: 3 + 7 + 2 = 12. The CRC-32 row has four lead bytes, nine
// values and one escape: 14. Adjacent answers share one note, as the row with a count of 4 shows.
const Row kRows[] = {
    {"hex ZRINIT, CR LF|80 XON",
     kInWindow,
     kZrinit + "\r\x8a\x11",
     "",
     {{FrameKind::kHexHeader, 21}}},
    {"hex ZRPOS, CR LF", kInWindow, kZrpos + "\r\n", "", {{FrameKind::kHexHeader, 20}}},
    {"hex ZFIN, CR|80 LF|80", kAfterWindow, kZfin + "\x8d\x8a", "", {{FrameKind::kHexHeader, 20}}},
    {"hex ZFIN without trailer", kAfterWindow, kZfin, "", {{FrameKind::kHexHeader, 18}}},
    {"hex ZFIN twice, as rz repeats it",
     kAfterWindow,
     kZfin + "\r\x8a" + kZfin + "\r\x8a",
     "",
     {{FrameKind::kHexHeader, 20}, {FrameKind::kHexHeader, 20}}},
    {"hex header after one ZPAD, lowercase or not",
     kAfterWindow,
     "*\x18"
     "B0900000000A87C\r\x8a",
     "",
     {{FrameKind::kHexHeader, 19}}},
    {"binary CRC-16 header, ZDLE escapes count once",
     kAfterWindow,
     std::string("*\x18"
                 "A\x0a\x18X\x00\x00\x00\x12\x18P",
                 12),
     "",
     {{FrameKind::kBinaryHeader, 12}}},
    {"binary CRC-32 header after two ZPADs",
     kAfterWindow,
     std::string("**\x18"
                 "C\x04\x00\x00\x00\x00\x18M\x12\x34\x56",
                 14),
     "",
     {{FrameKind::kBinaryHeader, 14}}},
    {"receiver's abort: ten CAN, ten BS", kAfterWindow, kAbort, "", {{FrameKind::kCancel, 20}}},
    {"CAN run without BS", kAfterWindow, std::string(5, '\x18'), "", {{FrameKind::kCancel, 5}}},
    {"OO after ZFIN",
     kAfterWindow,
     kZfin + "\r\x8aOO",
     "",
     {{FrameKind::kHexHeader, 20}, {FrameKind::kOverAndOut, 2}}},
    {"OO after another header is the caller's",
     kAfterWindow,
     kZrinit + "\r\x8aOO",
     "OO",
     {{FrameKind::kHexHeader, 20}}},
    {"OO alone is the caller's", kInWindow, "OO", "OO", {}},
    {"NAK, ACK and C in the quiet window",
     kInWindow,
     "\x15\x06"
     "C\x15",
     "",
     {{FrameKind::kAnswer, 4}}},
    {"NAK, ACK and C after the quiet window",
     kAfterWindow,
     "\x15\x06"
     "C",
     "\x15\x06"
     "C",
     {}},
    {"C after a header in the quiet window",
     kInWindow,
     kZrinit + "\r\nC",
     "",
     {{FrameKind::kHexHeader, 20}, {FrameKind::kAnswer, 1}}},
    {"a header cut short: its start goes, the rest stays",
     kAfterWindow,
     "**\x18"
     "B08zz",
     "zz",
     {{FrameKind::kBrokenHeader, 6}}},
    {"a binary header cut by a CAN run",
     kAfterWindow,
     std::string("*\x18"
                 "A\x0a\x00",
                 5) +
         std::string(5, '\x18'),
     "",
     {{FrameKind::kBrokenHeader, 5}, {FrameKind::kCancel, 5}}},
    {"a star and a letter are the caller's", kAfterWindow, "*x", "*x", {}},
    {"a star and Ctrl-X and a letter are the caller's", kAfterWindow, "*\x18x", "*\x18x", {}},
    {"too many ZPADs: the first is the caller's",
     kAfterWindow,
     "*****\x18"
     "B0800000000022d",
     "*",
     {{FrameKind::kHexHeader, 20}}},
    {"a key between two frames",
     kAfterWindow,
     kZfin + "\r\x8ak" + kZfin,
     "k",
     {{FrameKind::kHexHeader, 20}, {FrameKind::kHexHeader, 18}}},
};

// Cannot start a frame, so it ends whatever is still held. It is also a hex digit: after the ZFIN
// without a trailer it stands right behind the checksum, and it arrives only if the header ends at
// exactly 14 digits.
constexpr char kKey = '2';

// Holds the same types as the last two fields of Row, so both can be compared directly.
struct Outcome {
  std::string keys;
  std::vector<std::pair<FrameKind, std::size_t>> dropped;
};

// Feeds the pieces 1 ms apart; the key at the end leaves nothing held, so nothing comes
// once every hold has run out.
Outcome FeedAll(uint64_t afterArmMs, const std::vector<std::string>& pieces) {
  Filter filter;
  filter.Arm(kArmMs);
  Outcome outcome;
  uint64_t now = kArmMs + afterArmMs;
  // The longest line in the table is 41 bytes with the key, so even one byte per read ends within
  // about 40 ms. Neither the 500 ms hold nor the end of the quiet window can fall in the middle of
  // a line.
  for (const std::string& piece : pieces) filter.Feed(piece, now++, outcome.keys);
  EXPECT_FALSE(filter.DueMs());
  const std::string atOnce = outcome.keys;
  filter.Release(now + kHoldMs, outcome.keys);
  // Release at a time when any hold would be over must add nothing; a byte that came only now
  // would have been kept back behind the key.
  EXPECT_EQ(outcome.keys, atOnce);
  // Only kind and byte count are kept; the frame type that a note also carries is not compared
  // here.
  for (const Dropped& d : filter.TakeDropped()) outcome.dropped.emplace_back(d.kind, d.bytes);
  EXPECT_FALSE(filter.Holding());
  return outcome;
}

// A line of n bytes is fed n + 1 times: once whole, n - 1 times in two reads and once byte by
// byte. "OO" with its key is three bytes and so gives four feeds, all with the same expected
// result.
TEST(FrameFilter, DropsEveryFrameHoweverTheReadsCutIt) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string line = row.frames + kKey;
    const std::string keys = row.keys + kKey;
    std::vector<std::vector<std::string>> feeds{{line}};
    for (std::size_t cut = 1; cut < line.size(); ++cut) {
      feeds.push_back({line.substr(0, cut), line.substr(cut)});
    }
    std::vector<std::string> bytes;
    for (char c : line) bytes.emplace_back(1, c);
    feeds.push_back(bytes);
    for (const auto& pieces : feeds) {
      // "first read 3 of 2" in a failure means two reads, the first of them three bytes long.
      SCOPED_TRACE("first read " + std::to_string(pieces.front().size()) + " of " +
                   std::to_string(pieces.size()));
      const Outcome outcome = FeedAll(row.afterArmMs, pieces);
      EXPECT_EQ(outcome.keys, keys);
      EXPECT_EQ(outcome.dropped, row.dropped);
    }
  }
}

// Unlike the table above, no key follows here, so only the passing of time can settle what is
// held.
struct HeldRow {
  const char* name;
  std::string before;  // fed earlier, settled
  std::string held;    // could start a frame
  std::string keys;    // what the door gets once the hold is over
  // For the O after ZFIN the one note is the ZFIN itself; the O is delivered and leaves none.
  std::size_t notes;   // frames dropped, before included
};

TEST(FrameFilter, HoldsWhatCouldStartAFrameForHalfASecond) {
  // Time settles the cases differently: stars and a single Ctrl-X go to the door, while a header
  // already begun and a run of three CAN are dropped with one note each.
  const HeldRow rows[] = {
      {"a lone star", "", "*", "*", 0},
      {"two stars", "", "**", "**", 0},
      {"a star and Ctrl-X", "", "*\x18", "*\x18", 0},
      {"a lone Ctrl-X", "", "\x18", "\x18", 0},
      {"an O after ZFIN", kZfin + "\r\x8a", "O", "O", 1},
      {"a header that never ends is dropped", "",
       "**\x18"
       "B08",
       "", 1},
      {"a CAN run at the end is dropped", "", std::string(3, '\x18'), "", 1},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    Filter filter;
    filter.Arm(kArmMs);
    std::string keys;
    // Past the quiet window, so the hold alone decides what is delivered.
    const uint64_t at = kArmMs + kAfterWindow;
    // Were anything of this still held, the due time checked below would come 100 ms earlier. In
    // the rows where it is empty, the feed must change nothing.
    filter.Feed(row.before, at - 100, keys);
    filter.Feed(row.held, at, keys);
    EXPECT_EQ(keys, "");
    ASSERT_TRUE(filter.DueMs());
    EXPECT_EQ(*filter.DueMs(), at + kHoldMs);
    // The limit is exact: at 499 ms nothing moves, at 500 ms the held bytes are settled.
    filter.Release(at + kHoldMs - 1, keys);
    EXPECT_EQ(keys, "");
    EXPECT_TRUE(filter.Holding());
    filter.Release(at + kHoldMs, keys);
    EXPECT_EQ(keys, row.keys);
    EXPECT_FALSE(filter.DueMs());
    // With nothing held, a further Release must not note the same bytes twice; the count after it
    // would show that.
    filter.Release(at + 2 * kHoldMs, keys);
    EXPECT_EQ(filter.TakeDropped().size(), row.notes);
  }
}

// Each byte has its own deadline: stars at 0 and 300 ms are due at 500 and 800 ms, so releasing
// the first must not take the second along.
TEST(FrameFilter, EachHeldByteIsDueHalfASecondAfterItCame) {
  Filter filter;
  filter.Arm(kArmMs);
  std::string keys;
  const uint64_t at = kArmMs + kAfterWindow;
  filter.Feed("*", at, keys);
  filter.Feed("*", at + 300, keys);
  filter.Release(at + kHoldMs, keys);
  EXPECT_EQ(keys, "*");  // the first; the second may still start a header
  ASSERT_TRUE(filter.DueMs());
  EXPECT_EQ(*filter.DueMs(), at + 300 + kHoldMs);
  filter.Feed(
      "\x18"
      "B0800000000022d",
      at + 400, keys);
  // The star still held became the header's ZPAD and was dropped with it; the one already
  // delivered stays.
  EXPECT_EQ(keys, "*");
  EXPECT_FALSE(filter.Holding());
}

// The three blocks use a filter each, as the state of the window would carry over from one to the
// next.
TEST(FrameFilter, TheQuietWindowEndsAfterHalfASecondOfQuietOrThreeSeconds) {
  {
    Filter filter;
    filter.Arm(kArmMs);
    std::string keys;
    filter.Feed("C", kArmMs + 499, keys);
    // A dropped answer starts the quiet time anew: this C comes 998 ms after arming but only 499
    // ms after the last one, so it is dropped too.
    filter.Feed("C", kArmMs + 998, keys);
    filter.Feed("C", kArmMs + 1498, keys);  // quiet for 500 ms: the caller's
    // Only 2 ms after the C before it, yet delivered: once ended, the window does not reopen on
    // new traffic.
    filter.Feed("C", kArmMs + 1500, keys);
    EXPECT_EQ(keys, "CC");
  }
  {
    // A line that never goes quiet: the window still ends at 3 s.
    Filter filter;
    filter.Arm(kArmMs);
    std::string keys;
    // The gaps of 400 ms never reach the 500 ms of quiet, so only the 3 s limit can end the
    // window. The NAK at 2800 is the last one dropped.
    for (uint64_t t = 0; t <= 3200; t += 400) filter.Feed("\x15", kArmMs + t, keys);
    EXPECT_EQ(keys, "\x15");  // 3200 only
  }
  {
    // A second transfer opens the window again.
    Filter filter;
    filter.Arm(kArmMs);
    std::string keys;
    filter.Feed("C", kArmMs + 5000, keys);
    filter.Arm(kArmMs + 9000);
    filter.Feed("C", kArmMs + 9100, keys);
    EXPECT_EQ(keys, "C");
  }
}

// Until Arm is called the filter neither drops nor holds: even the star at the end, which an armed
// filter would keep back, passes at once.
TEST(FrameFilter, UnarmedPassesEverything) {
  Filter filter;
  std::string keys;
  const std::string line = kZfin + "\r\x8a" + kAbort +
                           "OO\x15\x06"
                           "C*";
  filter.Feed(line, 0, keys);
  EXPECT_EQ(keys, line);
  EXPECT_FALSE(filter.DueMs());
  EXPECT_TRUE(filter.TakeDropped().empty());
}

TEST(FrameFilter, PurgeForgetsHeldBytesAndStaysArmed) {
  Filter filter;
  filter.Arm(kArmMs);
  std::string keys;
  filter.Feed("**\x18", kArmMs + kAfterWindow, keys);
  filter.Purge();
  EXPECT_FALSE(filter.DueMs());
  // Had the purged start been kept, it would run into this header. Had Purge disarmed the filter,
  // the whole ZFIN would show up in keys, as in the unarmed case.
  filter.Feed(kZfin + "2", kArmMs + kAfterWindow + 1, keys);
  filter.Release(kArmMs + kAfterWindow + 2000, keys);
  EXPECT_EQ(keys, "2");
}

// The last member is the frame type, printed as two hex digits; the note with -1 there names no
// type. A count of 1 takes the singular "byte".
TEST(FrameFilter, NotesSayWhatWasDropped) {
  EXPECT_EQ(platform::frame_filter::Describe({FrameKind::kHexHeader, 20, 8}),
            "dropped from the caller's input: a ZMODEM hex header, type 08 (20 bytes)");
  EXPECT_EQ(platform::frame_filter::Describe({FrameKind::kAnswer, 1, -1}),
            "dropped from the caller's input: X/YMODEM answers (NAK, ACK, C) (1 byte)");
}

}  // namespace
