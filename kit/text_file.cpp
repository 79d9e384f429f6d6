// The DOS text-file line reader; see text_file.h.
#include "kit/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kit/text_ops.h"
#include "platform/base/control_chars.h"

namespace kit {
namespace {

// Serves lines from a buffer in which position_ and length_ bound the unread bytes. ReadLine and
// AtEnd look ahead through Peek, which calls Fill once the buffer is used up. After a read error
// or the end of the data, ended_ stops further reads until the next Open.
constexpr char kCr = static_cast<char>(platform::control::kCr);
constexpr char kLf = static_cast<char>(platform::control::kLineFeed);
constexpr char kCtrlZ = static_cast<char>(platform::control::kCtrlZ);
// How many of the count bytes from text come before a line end or end-of-file mark. Each
// search is bounded by the one before, so a line is scanned about once for each mark.
std::size_t RunLength(const char* text, std::size_t count) {
  // For "AB", CR, "CD", LF the CR cuts the limit to 2, and the later searches see only "AB"; a
  // result of 0 means text starts with a mark.
  std::size_t limit = count;
  for (const char mark : {kCr, kLf, kCtrlZ}) {
    if (const void* found = std::memchr(text, mark, limit)) {
      limit = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    }
  }
  return limit;
}

}  // namespace

TextFileReader::~TextFileReader() {
  Close();
}

// After a failed open the reader acts as an empty file: AtEnd is true and ReadLine gives empty
// lines without an error.
uint16_t TextFileReader::Open(std::string_view path, Links links) {
  Close();
  ended_ = false;
  skipLf_ = false;
  error_ = platform::kDosOk;
  position_ = 0;
  length_ = 0;
  const uint16_t result = links == Links::kFollow
                              ? platform::dos::Open(path, platform::openmode::kRead, handle_)
                              : platform::dos::OpenNoLink(path, platform::openmode::kRead, handle_);
  open_ = result == platform::kDosOk;
  return result;
}

uint16_t TextFileReader::Close() {
  if (!open_) return platform::kDosOk;
  // Cleared before the DOS call, so a failed close is not tried again by the destructor.
  open_ = false;
  return platform::dos::Close(handle_);
}

uint16_t TextFileReader::Fill() {
  position_ = 0;
  length_ = 0;
  if (!open_ || ended_) return platform::kDosOk;
  uint32_t done = 0;
  const uint16_t result =
      platform::dos::Read(handle_, buffer_.data(), static_cast<uint32_t>(buffer_.size()), done);
  if (result != platform::kDosOk) {
    ended_ = true;
    return result;
  }
  length_ = done <= buffer_.size() ? done : static_cast<uint32_t>(buffer_.size());
  if (length_ == 0) ended_ = true;
  return platform::kDosOk;
}

bool TextFileReader::Peek(char& c) {
  if (position_ >= length_) {
    const uint16_t result = Fill();
    // Only the first error is kept, until ReadLine hands it out.
    if (result != platform::kDosOk && error_ == platform::kDosOk) error_ = result;
    if (position_ >= length_) return false;
  }
  c = buffer_[position_];
  if (c == kCtrlZ) {
    ended_ = true;
    length_ = position_;
    return false;
  }
  return true;
}

bool TextFileReader::AtEnd() {
  char c = 0;
  if (skipLf_) {
    skipLf_ = false;
    // Without this, a file ending in CR LF would seem to have one more, empty line.
    if (Peek(c) && c == kLf) ++position_;
  }
  return !Peek(c);
}

uint16_t TextFileReader::ReadLine(std::string& line) {
  line.clear();
  char c = 0;
  if (skipLf_) {
    skipLf_ = false;
    if (Peek(c) && c == kLf) ++position_;
  }
  while (Peek(c)) {
    // What the buffer holds up to the next line end or end-of-file mark goes at once.
    const char* const begin = buffer_.data() + position_;
    const char* const end = buffer_.data() + length_;
    const char* const stop = begin + RunLength(begin, static_cast<std::size_t>(end - begin));
    if (stop != begin) {
      const auto run = static_cast<std::size_t>(stop - begin);
      if (line.size() < kMaxTextLength) {
        line.append(begin, std::min(run, kMaxTextLength - line.size()));
      }
      // The whole run is skipped even when only part was kept: 300 characters in 128-byte blocks
      // append 128, 127 and 0.
      position_ += static_cast<uint32_t>(run);
      continue;
    }
    ++position_;
    if (c == kLf) break;
    // The LF may lie in the next block, so the following call looks for it.
    skipLf_ = true;  // a CR
    break;
  }
  // The line may hold the text read before the error.
  const uint16_t result = error_;
  error_ = platform::kDosOk;
  return result;
}

}  // namespace kit
