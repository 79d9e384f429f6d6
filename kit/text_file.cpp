// The DOS text-file line reader; see text_file.h.
#include "kit/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kit/text_ops.h"
#include "platform/base/control_chars.h"

namespace kit {
namespace {

constexpr char kCr = static_cast<char>(platform::control::kCr);
constexpr char kLf = static_cast<char>(platform::control::kLineFeed);
constexpr char kCtrlZ = static_cast<char>(platform::control::kCtrlZ);
// How many of the count bytes from text come before a line end or end-of-file mark:
// eight bytes at a time while none of the three is among them.
std::size_t RunLength(const char* text, std::size_t count) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  const auto hasZeroByte = [](uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; };
  std::size_t at = 0;
  for (; at + sizeof(uint64_t) <= count; at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, text + at, sizeof word);
    // All three are control characters: a word without one (the most) needs no more.
    if (((word - kOnes * 32) & ~word & kHighBits) == 0) continue;
    if (hasZeroByte(word ^ (kOnes * static_cast<uint8_t>(kCr))) ||
        hasZeroByte(word ^ (kOnes * static_cast<uint8_t>(kLf))) ||
        hasZeroByte(word ^ (kOnes * static_cast<uint8_t>(kCtrlZ)))) {
      break;
    }
  }
  while (at < count && text[at] != kCr && text[at] != kLf && text[at] != kCtrlZ) ++at;
  return at;
}

}  // namespace

TextFileReader::~TextFileReader() {
  Close();
}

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
      position_ += static_cast<uint32_t>(run);
      continue;
    }
    ++position_;
    if (c == kLf) break;
    skipLf_ = true;  // a CR
    break;
  }
  const uint16_t result = error_;
  error_ = platform::kDosOk;
  return result;
}

}  // namespace kit
