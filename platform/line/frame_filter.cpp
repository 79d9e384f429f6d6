/*
 * Takes the remains of a file transfer out of the caller's input so that the door does not read
 * them as keys. Once armed, bytes enter through Feed, wait in held_ while they may still begin a
 * frame, and then either reach the output or are dropped and noted. Matching looks only at the
 * front of held_; arrivals_ keeps one time for each held byte, so the two must shrink together.
 * Release has to be called as time passes, or a lone '*' would stay held until another byte came.
 */
#include "platform/line/frame_filter.h"

#include <cstdio>
#include <utility>

#include "platform/base/control_chars.h"

namespace platform::frame_filter {
namespace {

constexpr char kZpad = '*';
constexpr char kZdle = 0x18;                                         // CAN as well
constexpr char kBackspace = static_cast<char>(control::kBackspace);  // erases the CANs on a screen
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kXon = 0x11;
constexpr char kHexType = 'B';
constexpr std::size_t kHexDigits = 14;   // type, four flags, CRC-16, two digits each
constexpr std::size_t kMaxPads = 4;      // a receiver reads past any number; senders send 1 or 2
constexpr std::size_t kMaxCancel = 256;  // a longer run is noted in pieces
constexpr int kMaxTrailer = 4;           // CR, LF and XON, either CR or LF with the high bit
constexpr int kZfin = 8;

// The body of a binary header after its type letter: frame type, four flags and the
// CRC (ZDLE escapes count as the byte they stand for).
std::size_t BinaryBody(char letter) {
  // Type and four flags come first, so 1 + 4 + 2 = 7 with CRC-16 and 1 + 4 + 4 = 9 with CRC-32; 0
  // marks a letter that starts no binary header.
  switch (letter) {
    case 'A':  // CRC-16
      return 7;
    case 'C':  // CRC-32
    case 'D':  // CRC-32, run-length coded data
      return 9;
    default:
      return 0;
  }
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsTrailer(char c) {
  // Where char is signed, 0x8D is negative and would not equal '\r' | 0x80, so the comparison is
  // made unsigned.
  const auto u = static_cast<uint8_t>(c);
  return u == '\r' || u == ('\r' | 0x80) || u == '\n' || u == ('\n' | 0x80) || u == kXon;
}

// What the front of the held bytes is.
struct Match {
  enum Result : uint8_t { kMore, kFrame, kNone } result = kNone;
  // kFrame: the frame's bytes. kNone: the bytes before the break that are surely protocol
  // (0: none; the first byte goes to the door). kMore: the same, should nothing follow.
  std::size_t length = 0;
  FrameKind kind = FrameKind::kBrokenHeader;
  int type = -1;
};

Match More(std::size_t sure = 0, FrameKind kind = FrameKind::kBrokenHeader) {
  return {Match::kMore, sure, kind};
}
Match Frame(std::size_t length, FrameKind kind, int type = -1) {
  return {Match::kFrame, length, kind, type};
}
Match None(std::size_t sure = 0) {
  return {Match::kNone, sure};
}

Match MatchHeader(std::string_view held) {
  std::size_t i = 0;
  while (i < held.size() && held[i] == kZpad) {
    // The fifth pad breaks the match: one goes to the door and the rest is matched again, so of
    // six pads two are delivered and four stay held.
    if (++i > kMaxPads) return None();
  }
  if (i == held.size()) return More();
  if (held[i] != kZdle) return None();
  if (++i == held.size()) return More();
  const char letter = held[i++];
  if (letter == kHexType) {
    int type = 0;
    for (std::size_t digit = 0; digit < kHexDigits; ++digit, ++i) {
      if (i == held.size()) return More(i);
      // The byte that broke the header is not counted in i; it stays at the front and is matched
      // afresh.
      if (!IsHexDigit(held[i])) return None(i);
      if (digit < 2) type = type * 16 + HexValue(held[i]);
    }
    return Frame(i, FrameKind::kHexHeader, type);
  }
  const std::size_t body = BinaryBody(letter);
  if (body == 0) return None();
  int type = -1;
  for (std::size_t count = 0; count < body; ++count) {
    if (i == held.size()) return More(i);
    auto value = static_cast<uint8_t>(held[i]);
    if (held[i] == kZdle) {
      if (i + 1 == held.size()) return More(i);
      if (held[i + 1] == kZdle) return None(i);  // a CAN run: the sender gave up
      // ZDLE followed by 0x58 stands for 0x18, as 0x58 ^ 0x40 = 0x18; the pair moves i by two but
      // count by one.
      value = static_cast<uint8_t>(held[i + 1] ^ 0x40);
      ++i;
    }
    ++i;
    if (count == 0) type = value;
  }
  return Frame(i, FrameKind::kBinaryHeader, type);
}

Match MatchCancel(std::string_view held) {
  std::size_t i = 0;
  while (i < held.size() && held[i] == kZdle && i < kMaxCancel) ++i;
  // A single CAN may be the caller's Ctrl-X, so its sure length is 0 and it goes to the door if no
  // second one follows in time.
  if (i < 2) return i == held.size() ? More() : None();
  while (i < held.size() && held[i] == kBackspace && i < kMaxCancel) ++i;
  // The run may still grow, so it is held; at 256 bytes it becomes a frame at once, which keeps
  // held_ bounded.
  if (i == held.size() && i < kMaxCancel) return More(i, FrameKind::kCancel);
  return Frame(i, FrameKind::kCancel);
}

Match MatchFront(std::string_view held, bool overAndOut, bool quietWindow) {
  const char first = held.front();
  if (first == kZpad) return MatchHeader(held);
  if (first == kZdle) return MatchCancel(held);
  if (first == 'O' && overAndOut) {
    if (held.size() == 1) return More();
    return held[1] == 'O' ? Frame(2, FrameKind::kOverAndOut) : None();
  }
  // These bytes are ordinary keys too, so they are dropped only during the quiet window that Arm
  // opens.
  if (quietWindow && (first == kNak || first == kAck || first == 'C')) {
    return Frame(1, FrameKind::kAnswer);
  }
  return None();
}

}  // namespace

std::string Describe(const Dropped& frame) {
  std::string what;
  switch (frame.kind) {
    case FrameKind::kHexHeader:
    case FrameKind::kBinaryHeader: {
      char type[8];
      std::snprintf(type, sizeof type, "%02X", static_cast<unsigned>(frame.type & 0xFF));
      what = std::string(frame.kind == FrameKind::kHexHeader ? "a ZMODEM hex header"
                                                             : "a ZMODEM binary header") +
             ", type " + type;
      break;
    }
    case FrameKind::kBrokenHeader:
      what = "a broken ZMODEM header";
      break;
    case FrameKind::kCancel:
      what = "a run of CAN";
      break;
    case FrameKind::kOverAndOut:
      what = "ZMODEM's closing \"OO\"";
      break;
    case FrameKind::kAnswer:
      what = "X/YMODEM answers (NAK, ACK, C)";
      break;
  }
  return "dropped from the caller's input: " + what + " (" + std::to_string(frame.bytes) +
         (frame.bytes == 1 ? " byte)" : " bytes)");
}

std::optional<int> HeaderType(std::string_view text) {
  if (text.empty() || text.front() != kZpad) return std::nullopt;
  // Only the front of text has to be a header: bytes after it are ignored, and an incomplete
  // header gives nullopt.
  const Match m = MatchHeader(text);
  if (m.result != Match::kFrame || m.type < 0) return std::nullopt;
  return m.type;
}

void Filter::Arm(uint64_t nowMs) {
  armed_ = true;
  armedMs_ = nowMs;
  lastByteMs_ = nowMs;
  quietWindow_ = true;
}

void Filter::Feed(std::string_view bytes, uint64_t nowMs, std::string& out) {
  if (!armed_) {
    out.append(bytes);
    return;
  }
  // An empty read must not move lastByteMs_, or it would prolong the quiet window without a byte
  // from the caller.
  if (bytes.empty()) return;
  // Checked before lastByteMs_ moves, so a 'C' that ends a long enough gap already counts as a
  // key. Only Arm opens the window again.
  if (nowMs - lastByteMs_ >= kQuietMs || nowMs - armedMs_ >= kQuietLimitMs) quietWindow_ = false;
  lastByteMs_ = nowMs;
  for (char byte : bytes) Step(byte, nowMs, out);
}

void Filter::Step(char byte, uint64_t nowMs, std::string& out) {
  // A trailer is taken as it comes: nothing waits for one that may not follow.
  if (held_.empty() && trailerLeft_ > 0 && IsTrailer(byte) && open_ &&
      nowMs - lastDropMs_ < kHoldMs) {
    // The trailer joins its header's note: a hex header of 18 bytes followed by CR, LF and XON is
    // noted as 21.
    --trailerLeft_;
    ++open_->bytes;
    lastDropMs_ = nowMs;
    return;
  }
  // Any other byte ends the trailer, so a CR after it is the caller's Enter.
  trailerLeft_ = 0;
  held_.push_back(byte);
  arrivals_.push_back(nowMs);
  Settle(out);
}

void Filter::Settle(std::string& out) {
  while (!held_.empty()) {
    const Match m = MatchFront(held_, OverAndOutDue(), quietWindow_);
    if (m.result == Match::kMore) return;
    if (m.result == Match::kFrame) {
      // The time of the frame's last byte, not of this call: the trailer and the closing "OO" are
      // timed from it.
      const uint64_t at = arrivals_[m.length - 1];
      held_.erase(0, m.length);
      arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(m.length));
      Drop(m.kind, m.length, m.type, at);
    } else if (m.length > 0) {
      const uint64_t at = arrivals_[m.length - 1];
      held_.erase(0, m.length);
      arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(m.length));
      Drop(FrameKind::kBrokenHeader, m.length, -1, at);
    } else {
      // Only one byte is let go, because the next may itself begin a frame.
      Deliver(1, out);
    }
  }
}

void Filter::Release(uint64_t nowMs, std::string& out) {
  while (!held_.empty() && nowMs - arrivals_.front() >= kHoldMs) {
    const Match m = MatchFront(held_, OverAndOutDue(), quietWindow_);
    // All held bytes are counted, not m.length: a binary header cut right after a ZDLE holds that
    // ZDLE beyond its sure length.
    if (m.result == Match::kMore && m.length > 0) {
      // Surely protocol that never ended (a cut header, a CAN run): all of it goes.
      const std::size_t count = held_.size();
      const uint64_t at = arrivals_.back();
      Purge();
      Drop(m.kind, count, -1, at);
      break;
    }
    Deliver(1, out);
    Settle(out);
  }
  // Without this a transfer's last note would stay in open_, where TakeDropped does not look,
  // until another drop or delivery.
  if (open_ && nowMs - lastDropMs_ >= kHoldMs) CloseFrame();
}

std::optional<uint64_t> Filter::DueMs() const {
  if (held_.empty()) return std::nullopt;
  // The front byte is the oldest, so its deadline comes first.
  return arrivals_.front() + kHoldMs;
}

void Filter::Purge() {
  held_.clear();
  arrivals_.clear();
}

std::string Filter::TakeHeld() {
  std::string held = std::move(held_);
  // A moved-from string has unspecified contents, so held_ is cleared explicitly, and arrivals_
  // with it.
  Purge();
  return held;
}

std::vector<Dropped> Filter::TakeDropped() {
  std::vector<Dropped> taken = std::move(dropped_);
  dropped_.clear();
  return taken;
}

void Filter::Drop(FrameKind kind, std::size_t bytes, int type, uint64_t nowMs) {
  // Answers one after another are one note.
  if (open_ && kind == FrameKind::kAnswer && open_->kind == kind) {
    open_->bytes += bytes;
  } else {
    CloseFrame();
    open_ = Dropped{kind, bytes, type};
  }
  lastDropMs_ = nowMs;
  trailerLeft_ = kind == FrameKind::kHexHeader ? kMaxTrailer : 0;
  // Each other drop clears the flag, so "OO" is taken only once after a closing header.
  afterFin_ = kind == FrameKind::kHexHeader && type == kZfin;
}

void Filter::Deliver(std::size_t count, std::string& out) {
  // A delivered key ends the open note, so NAK, a key and NAK give two notes, not one.
  CloseFrame();
  afterFin_ = false;
  out.append(held_, 0, count);
  held_.erase(0, count);
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(count));
}

void Filter::CloseFrame() {
  if (open_) dropped_.push_back(*open_);
  open_.reset();
}

bool Filter::OverAndOutDue() const {
  // Judged by when the first held byte arrived, so an 'O' waiting for its second does not change
  // its meaning however late Release looks.
  return afterFin_ && !arrivals_.empty() && arrivals_.front() - lastDropMs_ < kQuietLimitMs;
}

}  // namespace platform::frame_filter
