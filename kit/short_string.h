// Length-limited texts: a field of capacity N keeps at most N characters; assigning a
// longer value keeps its first N. Characters are code page 437 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "texts hold at most 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  ShortString() = default;
  ShortString(std::string_view s) : text_(s.substr(0, N)) {}  // NOLINT: implicit by design
  ShortString(const char* s) : ShortString(std::string_view(s)) {}
  ShortString(const std::string& s) : ShortString(std::string_view(s)) {}

  ShortString& operator=(std::string_view s) {
    // A new string moved in: assign() of a short literal trips GCC 12's -Wrestrict.
    text_ = std::string(s.substr(0, N));
    return *this;
  }
  ShortString& operator=(const char* s) { return *this = std::string_view(s); }
  ShortString& operator=(const std::string& s) { return *this = std::string_view(s); }

  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](std::size_t i) const { return text_[i]; }
  void clear() { text_.clear(); }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.text_ == b; }
  friend std::string operator+(const ShortString& a, std::string_view b) {
    return a.text_ + std::string(b);
  }
  friend std::string operator+(std::string_view a, const ShortString& b) {
    return std::string(a) + b.text_;
  }

 private:
  std::string text_;
};

// Pascal's 255-character string.
using Text = ShortString<255>;

}  // namespace kit
