// A caller on the far end of a program's line, played by a test: a socket pair or a
// loopback TCP connection, bytes as they are (plain) or through a small telnet client
// that answers the program's offers and takes the commands out. Every byte that comes
// off the line is kept (Wire), and what the caller's terminal shows (Received: the wire
// without telnet commands, IAC IAC undone). Reads wait in the host's poll, bounded by a
// timeout and by the deadline of the whole call, so a program that stops talking fails
// the test instead of hanging it. The caller can read slowly or stop reading, and can
// start the program under test with its end of the line (Dial), or put a program of its
// own on the line (RunOnLine, e.g. a receiver).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/telnet_client.h"

namespace testsupport {

// kPseudoTerminal: the caller on the master side of a fresh (cooked) pseudo-terminal, as
// a BBS runs doors on one. kListening: the caller waits on 127.0.0.1 for the program to
// connect (Port, then Accept). kConnecting: the caller connects to a port on 127.0.0.1
// where something else (socat, say) answers for the program (Connect).
enum class Link { kSocketPair, kLoopbackTcp, kPseudoTerminal, kListening, kConnecting };
enum class Coding { kPlain, kTelnet };

// How Dial starts the program: where its end of the line goes, its arguments, its
// working directory and environment.
struct DialOptions {
  // kTerminal: the pseudo-terminal is the program's controlling terminal and all three
  // standard streams.
  enum class LineOn { kDescriptor3, kStdio, kTerminal };
  std::string program;
  std::vector<std::string> args;  // after the program's own name
  std::string cwd;
  LineOn lineOn = LineOn::kDescriptor3;
  // VDOS_COM1 is set from lineOn and the caller's coding unless env names it; without
  // bindLine no VDOS_COM<n> is set, so the program finds its line itself.
  bool bindLine = true;
  // The program gets only env (and VDOS_COM1), as a BBS that passes an environment of
  // its own.
  bool clearEnvironment = false;
  std::vector<std::pair<std::string, std::string>> env = {{"VDOS_CONSOLE", "none"},
                                                          {"VDOS_CLOCK", "skip"}};
  std::vector<std::string> unset = {"BV_DEBUG", "RASEM", "OUTBUFF"};
  std::string stderrPath;  // the program's standard error; /dev/null when empty
};

class ScriptedCaller {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr Ms kCallDeadline{30000};

  explicit ScriptedCaller(Link link = Link::kSocketPair, Coding coding = Coding::kPlain,
                          Ms callDeadline = kCallDeadline);
  ~ScriptedCaller();
  ScriptedCaller(const ScriptedCaller&) = delete;
  ScriptedCaller& operator=(const ScriptedCaller&) = delete;

  Link link() const { return link_; }
  Coding coding() const { return coding_; }
  // The caller's own descriptor, and the program's end until it is handed over.
  int fd() const { return fd_; }
  int DoorEnd() const { return doorEnd_; }
  void CloseDoorEnd();

  // Starts the program with its end of the line, which the caller then closes.
  void Dial(const DialOptions& options);
  // kListening: the port to connect to, and the program's connection taken.
  int Port() const { return port_; }
  bool Accept(Ms timeout = kCallDeadline);
  // kConnecting: connects, trying again until something listens there or the timeout.
  bool Connect(int port, Ms timeout = kCallDeadline);
  // The program's exit code once it has ended; -1 for a signal, -2 at the deadline.
  int WaitForExit();
  // The signal that ended the program (WaitForExit gave -1), else 0.
  int Signal() const { return signal_; }
  pid_t pid() const { return pid_; }

  // Reads until text shows on the caller's screen after the mark, and moves the mark past
  // it; false at the timeout, the deadline or the end of the line.
  bool ReadUntil(std::string_view text, Ms timeout = kCallDeadline);
  // The same on the raw bytes of the line (telnet commands included).
  bool ReadUntilOnWire(std::string_view bytes, Ms timeout = kCallDeadline);
  // Reads until the program closes the line (true) or the deadline.
  bool ReadToEnd();
  // One read, waiting at most timeout; false when nothing came.
  bool ReadSome(Ms timeout);
  bool LineClosed() const { return closed_; }

  // Keys as typed (telnet: 0xFF doubled); raw bytes onto the line as they stand.
  void Send(std::string_view keys);
  void SendRaw(std::string_view wire);
  void HangUp();

  // Pace: at most bytesPerRead per read and a pause after each; or no reading at all, so
  // that the line fills up (with SetReceiveBuffer, after a few KB).
  void ReadSlowly(std::size_t bytesPerRead, Ms pause);
  void StopReading() { reading_ = false; }
  void ResumeReading() { reading_ = true; }
  void SetReceiveBuffer(int bytes);

  const std::string& Wire() const { return wire_; }
  const std::string& Received() const { return received_; }
  std::size_t Mark() const { return mark_; }
  // What the caller's screen got after the mark.
  std::string SinceMark() const { return received_.substr(mark_); }

  // Telnet: both sides agreed on binary.
  bool TelnetBinary() const { return telnet_.Binary(); }

  // Runs argv on the caller's side of the line until it ends: plain, on the caller's own
  // descriptor; telnet, behind the caller's telnet client on a relayed socket pair. Its
  // exit code, -1 for a signal, -2 at the deadline. With handBackAfter (ZMODEM's "OO")
  // the program is relayed too and gets the line only up to those bytes: what follows is
  // the caller's, as a terminal program takes the line back from its receiver, which
  // would otherwise read on and swallow the next screen. With armedBy (the receiver's
  // own ZFIN header) those bytes count only once the program has sent it, so the same
  // two letters inside a file do not end the transfer early. A relayed program's bytes
  // from the line show on the caller's screen as well.
  int RunOnLine(const std::vector<std::string>& argv, const std::string& cwd,
                std::string_view handBackAfter = {}, std::string_view armedBy = {});
  // A ZMODEM receiver (rz) run as above, handed the line up to the sender's over-and-out
  // after its own ZFIN, as a terminal program takes the line back at the transfer's end.
  int ReceiveByZmodem(const std::vector<std::string>& argv, const std::string& cwd);

 private:
  int64_t LeftMs() const;
  bool ReadOnce(int timeoutMs, std::string* toProgram);
  std::string Encode(std::string_view data) const;
  void WriteAll(std::string_view bytes);
  bool WaitUntil(const std::string& haystack, std::size_t& mark, std::string_view needle,
                 Ms timeout);

  Link link_;
  Coding coding_;
  Ms callDeadline_;
  int fd_ = -1;
  int doorEnd_ = -1;
  pid_t pid_ = -1;
  int signal_ = 0;
  int port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::string wire_;
  std::string received_;
  std::size_t mark_ = 0;
  std::size_t wireMark_ = 0;
  bool closed_ = false;
  bool reading_ = true;
  std::size_t bytesPerRead_ = 0;  // 0: as much as there is
  Ms pause_{0};
  TelnetClient telnet_;
};

}  // namespace testsupport
