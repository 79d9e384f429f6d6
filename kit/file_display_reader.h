// The display file's line reader: a 4096-byte buffer over the DOS file services, lines
// ending at CR LF, LF or a lone CR, each cut to 255 characters (the rest of a longer line
// is skipped), and Ctrl-Z as the end of the file, so that what follows it (a picture's
// trailer record, binary junk) is never shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace kit {

class DisplayFileReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  DisplayFileReader() = default;
  DisplayFileReader(const DisplayFileReader&) = delete;
  DisplayFileReader& operator=(const DisplayFileReader&) = delete;
  ~DisplayFileReader();

  // Opens for reading; a DOS error code.
  uint16_t Open(std::string_view path);
  // True when no character is left (an LF that belongs to the last CR and a Ctrl-Z
  // count as the end). A read error met here ends the file and is kept for ReadLine.
  bool AtEnd();
  // The next line without its line end; a DOS error code (the first read error).
  uint16_t ReadLine(std::string& line);
  // A read error not yet reported by ReadLine (0 when none).
  uint16_t PendingError() const { return error_; }
  void Close();

 private:
  bool Peek(char& c);
  void Fill();
  void SkipLfAfterCr();

  platform::DosHandle handle_ = 0;
  bool open_ = false;
  bool ended_ = false;
  bool skipLf_ = false;
  uint16_t error_ = 0;
  std::array<char, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

}  // namespace kit
