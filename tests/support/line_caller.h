// A scripted caller on a real line to a real program (the door): a socket pair, the
// door's standard input and output, a pseudo-terminal that is the door's controlling
// terminal, or a TCP connection. It reads what the program sends (all of it, slowly, or
// nothing at all), types, hangs up, and collects the program's end with its processor
// time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

enum class CallerLine {
  kSocket,  // a socket pair, the door's descriptor 3 ("fd:3")
  kStdio,   // a socket pair on the door's standard input and output ("stdio")
  kPty,     // a new pseudo-terminal, the door's controlling terminal on 0 and 1 ("stdio")
  kTcp,     // a TCP connection over the loopback, the door's descriptor 3 ("fd:3")
};

struct DoorStart {
  std::string program;
  std::vector<std::string> args;  // after the program's name
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set in the child (overrides)
  bool telnet = false;                                   // ",telnet" on the binding
  std::string errorsFile;  // the door's standard error goes here ("": /dev/null)
  int bufferBytes = 0;     // > 0: socket buffers this small (a slow line fills soon)
};

class LineCaller {
 public:
  explicit LineCaller(CallerLine line) : line_(line) {}
  ~LineCaller();
  LineCaller(const LineCaller&) = delete;
  LineCaller& operator=(const LineCaller&) = delete;

  // Starts the program with its COM1 on the line; false when the line cannot be made.
  bool Start(const DoorStart& start);

  // Reads what is there within waitMs (appended to Screen()); false at the end of the
  // line or when nothing came.
  bool ReadSome(int waitMs, std::size_t most = 1 << 16);
  // Reads until text appears after from, the line ends or waitMs passed.
  bool ReadUntil(std::string_view text, int waitMs, std::size_t from = 0);
  // Reads most bytes every pauseMs until the line ends or waitMs passed.
  void ReadSlowly(std::size_t most, int pauseMs, int waitMs);
  void ReadToEnd(int waitMs);
  bool Send(std::string_view bytes);
  // Closes the caller's end.
  void HangUp();

  // The program's exit code once it ended within waitMs; -1 killed by a signal
  // (Signal() says which), -2 still running.
  int Wait(int waitMs);
  int Signal() const { return signal_; }
  // User plus system processor seconds of the ended program and its waited children.
  double CpuSeconds() const { return cpuSeconds_; }

  const std::string& Screen() const { return screen_; }
  pid_t Pid() const { return pid_; }
  int Fd() const { return fd_; }  // the caller's end (the pty master for kPty)

 private:
  CallerLine line_;
  int fd_ = -1;
  pid_t pid_ = -1;
  int signal_ = 0;
  double cpuSeconds_ = 0;
  std::string screen_;
};

// Milliseconds of the host's monotonic clock (the caller's own pace, not the door's).
int64_t HostNowMs();

}  // namespace testsupport
