// The display file's line reader; see file_display_reader.h.
#include "kit/file_display_reader.h"

#include "kit/text_ops.h"

namespace kit {
namespace {

// Serves characters from a refillable buffer: Peek shows the next one, refilling when needed, and
// its callers consume it by advancing position_. A CR ends its line at once and only sets a flag;
// the next AtEnd or ReadLine drops a following LF, even one that arrives with the next buffer.
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1A';

}  // namespace

DisplayFileReader::~DisplayFileReader() {
  Close();
}

uint16_t DisplayFileReader::Open(std::string_view path) {
  Close();
  ended_ = false;
  skipLf_ = false;
  error_ = platform::kDosOk;
  position_ = 0;
  length_ = 0;
  const uint16_t result = platform::dos::Open(path, platform::openmode::kRead, handle_);
  open_ = result == platform::kDosOk;
  return result;
}

void DisplayFileReader::Close() {
  if (!open_) return;
  open_ = false;
  platform::dos::Close(handle_);
}

void DisplayFileReader::Fill() {
  position_ = 0;
  length_ = 0;
  if (!open_ || ended_) return;
  uint32_t done = 0;
  const uint16_t result = platform::dos::Read(handle_, buffer_.data(), kBufferSize, done);
  if (result != platform::kDosOk) {
    ended_ = true;
    if (error_ == platform::kDosOk) error_ = result;
    return;
  }
  // A driver that claims more than was asked for must not make us read past the buffer.
  length_ = done <= kBufferSize ? done : kBufferSize;
  if (length_ == 0) ended_ = true;
}

bool DisplayFileReader::Peek(char& c) {
  if (position_ >= length_) {
    Fill();
    if (position_ >= length_) return false;
  }
  c = buffer_[position_];
  if (c == kCtrlZ) {
    ended_ = true;
    // Leaves the Ctrl-Z unconsumed and the buffer used up; with ended_ set, Fill reads no more, so
    // later calls also find the end.
    length_ = position_;
    return false;
  }
  return true;
}

void DisplayFileReader::SkipLfAfterCr() {
  if (!skipLf_) return;
  skipLf_ = false;
  char c = 0;
  if (Peek(c) && c == kLf) ++position_;
}

bool DisplayFileReader::AtEnd() {
  SkipLfAfterCr();
  char c = 0;
  return !Peek(c);
}

uint16_t DisplayFileReader::ReadLine(std::string& line) {
  line.clear();
  SkipLfAfterCr();
  char c = 0;
  while (Peek(c)) {
    ++position_;
    if (c == kLf) break;
    if (c == kCr) {
      skipLf_ = true;
      break;
    }
    // Characters past the limit are still consumed, so the next call starts on a new line.
    if (line.size() < kMaxTextLength) line.push_back(c);
  }
  // An error is reported once, then cleared, while ended_ stays set. Characters read before it
  // remain in line.
  const uint16_t result = error_;
  error_ = platform::kDosOk;
  return result;
}

}  // namespace kit
