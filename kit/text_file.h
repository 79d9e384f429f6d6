// A DOS text file read line by line through the DOS file services, as ReadLn does: a
// line ends at CR LF, LF or a lone CR; a line is cut to 255 characters (the rest of it
// is skipped); Ctrl-Z ends the file; reading past the end gives empty lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace kit {

class TextFileReader {
 public:
  // The drop files are read through a small buffer; display files in large blocks.
  static constexpr std::size_t kSmallBuffer = 128;
  static constexpr std::size_t kDisplayBuffer = 65536;

  explicit TextFileReader(std::size_t bufferSize = kSmallBuffer) : buffer_(bufferSize) {}
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;
  ~TextFileReader();

  // Opens for reading (compatibility mode, as Reset on a text file); a DOS error code.
  // kRefuse: a symbolic link in the file's place is not followed (DOS error 5).
  enum class Links : uint8_t { kFollow, kRefuse };
  uint16_t Open(std::string_view path, Links links = Links::kFollow);
  // The next line without its line end; empty at the end of the file. A DOS error code.
  uint16_t ReadLine(std::string& line);
  // True when no character is left (a pending LF after CR and a Ctrl-Z count as the end).
  bool AtEnd();
  // A read error met by AtEnd and not yet reported by ReadLine (0 when none).
  uint16_t PendingError() const { return error_; }
  uint16_t Close();

 private:
  // The next character without taking it; false at the end of the file or on an error.
  bool Peek(char& c);
  uint16_t Fill();

  platform::DosHandle handle_ = 0;
  bool open_ = false;
  bool ended_ = false;   // end of file or Ctrl-Z seen
  bool skipLf_ = false;  // the last line ended with CR: an LF right after it belongs to it
  uint16_t error_ = 0;   // first read error, kept until reported
  std::vector<char> buffer_;
  uint32_t position_ = 0;
  uint32_t length_ = 0;
};

}  // namespace kit
