// Platform-private: the host side of one caller's line. A transport reads and writes
// without ever blocking the door, tells when the line is gone, and works the modem
// lines where there are any.
//
// It keeps descriptors of its own for its I/O: a socket is used through
// MSG_DONTWAIT sends and receives; a pipe or terminal is opened again as a new open
// file with O_NONBLOCK, so the non-blocking mode never reaches the BBS or a child that
// shares the original. The originals stay what the child programs get (COMn).
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/line/fossil_driver.h"

namespace platform::fossil {

class LineTransport {
 public:
  // The line of binding, or nullptr when it cannot be had (no such descriptor, device).
  static std::unique_ptr<LineTransport> Open(const LineBinding& binding);
  ~LineTransport();
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  // Up to size bytes that are there now (0: none yet); lost becomes true when the line
  // ended (end of file, hang-up, an error).
  std::size_t Read(char* buffer, std::size_t size, bool& lost);
  // As many of size bytes as the line takes now.
  std::size_t Write(const char* data, std::size_t size, bool& lost);
  // DCD on a serial port; other lines have no modem lines and report it present.
  bool CarrierDetect() const;
  // Gives a terminal line back the modes it had before the door made it raw.
  void RestoreModes();
  // DTR on a serial port; on any other line, lowering it closes the line.
  void SetDtr(bool on);
  // FOSSIL function 0Fh mask: bit 0 XON/XOFF on output, bit 1 CTS/RTS, bit 3 XON/XOFF
  // on input. Only a serial port has anything to switch.
  void SetFlowControl(uint8_t mask);

  int ReadFd() const { return readFd_; }
  bool OnSocket() const { return socket_; }
  int WriteFd() const { return writeFd_; }
  bool Closed() const { return readFd_ < 0; }
  // A new close-on-exec descriptor of the line as the BBS gave it (blocking, for a
  // child's handle); access is the DOS open mode's (0 read, 1 write, 2 both). -1 when
  // the line is closed.
  int ChildDescriptor(uint8_t access) const;

 private:
  LineTransport() = default;
  void CloseOwn();
  void MakeRaw();

  LineBinding binding_;
  int readFd_ = -1;
  int writeFd_ = -1;
  int originalRead_ = -1;  // the BBS's descriptors (0 and 1 for stdio)
  int originalWrite_ = -1;
  bool socket_ = false;
  bool ownsOriginal_ = false;   // the door made the connection (connect:) and closes it
  bool ownNonBlocking_ = true;  // false: a plain duplicate, used only after poll says ready
  bool savedModes_ = false;
  struct termios saved_ {};
};

}  // namespace platform::fossil
