// A BBS stand-in: runs a door entry the way ENiGMA½, Synchronet or WWIV runs it, so that
// a test can run the setup guide's own entries. What each BBS does that a door meets:
// - the program exec'd without a shell (no `VAR=value` in front, no quoting);
// - its substitutions, in the arguments only: ENiGMA's `{dropFileDir}`, `{node}`,
//   `{srvPort}`; Synchronet's `%N` (node directory), `%#` (node), `%H` (socket handle),
//   its command line cut at 100 characters after substitution; WWIV's `%N` (instance)
//   and `%H` (the socket handle; in SOCK_PORT mode the port, in SOCK_UNIX the path);
// - the environment: ENiGMA's replaced by the entry's; Synchronet's and WWIV's their own;
// - its sample drop files, byte for byte (tests/data/dropfiles/<bbs>/), the handle line
//   rewritten only where the BBS writes the live handle; WWIV's all of them, every run;
// - the caller's line as that BBS hands it over: a pseudo-terminal left cooked (its
//   stdio modes, the door's controlling terminal), a pass-through socket of plain data,
//   a loopback port or Unix socket the door connects to, or WWIV's raw telnet connection;
//   ENiGMA's relay turns every LF the door sends into CR LF.
// Paths the setup guide gives for an install (/usr/local/bin, /srv/bbs/doors/vacation, /wwiv)
// are those of the stand-in's short root, so that the 100-character cut falls as it
// would on a real system.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_caller.h"

namespace testsupport {

// How a BBS starts a program: argv[0] is its path, env the whole environment.
struct DoorLaunch {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value
  std::string cwd;
  int terminal = -1;  // a pseudo-terminal's slave: controlling terminal and fds 0-2
  std::vector<std::pair<int, int>> fds;  // (descriptor in the program, descriptor here)
  std::string stderrPath;                // without a terminal; /dev/null when empty
};

// The sanitizers' settings of the test's own environment, which every program of a
// sanitized build needs whatever environment a BBS gives it.
std::vector<std::string> HarnessEnvironment();

// The started program in a session of its own; ended (SIGTERM, then SIGKILL to its
// group) when the object goes.
class DoorProcess {
 public:
  explicit DoorProcess(const DoorLaunch& launch);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;
  // Its exit code; -1 for a signal, -2 at the timeout. A caller given is read meanwhile.
  int Wait(std::chrono::milliseconds timeout, ScriptedCaller* caller = nullptr);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct RelayOptions {
  bool lfToCrLf = false;  // toward the caller
};

// A BBS's relay between the caller's connection and the door's line, in a process of
// its own: until either side ends, then the other is closed. With a listener it first
// takes the door's connection there. It owns duplicates of the descriptors given.
class Relay {
 public:
  Relay(int callerSide, int doorSide, RelayOptions options);
  static std::unique_ptr<Relay> Accepting(int callerSide, int listener, RelayOptions options);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

 private:
  Relay() = default;
  void Start(int callerSide, int doorSide, int listener, RelayOptions options);
  pid_t pid_ = -1;
};

// The fenced block after `<!-- door-entry: name -->` in a text (the setup guide); "" when none.
std::string DoorEntry(const std::string& guide, const std::string& name);

class BbsStandIn {
 public:
  // A short root with bin/ (copies of the built programs) and door/ (the door directory);
  // the samples come from sourceDir's tests/data/dropfiles/.
  explicit BbsStandIn(std::string sourceDir);
  ~BbsStandIn();
  BbsStandIn(const BbsStandIn&) = delete;
  BbsStandIn& operator=(const BbsStandIn&) = delete;

  const std::string& DoorDir() const { return door_; }
  // The caller the BBS's sample drop files name: "enigma-..." entries John Smith,
  // "synchronet-..." Test Caller, "wwiv-..." John Doe.
  static std::string CallerOf(const std::string& entryName);

  // Runs the setup guide entry name for the caller, whose kind of link it must be given:
  // kSocketPair, with telnet coding for WWIV's "none" mode (NeedsTelnetCaller). "" once
  // the door is started, else why it cannot be.
  std::string Start(const std::string& guide, const std::string& name, ScriptedCaller& caller);
  static bool NeedsTelnetCaller(const std::string& guide, const std::string& name);
  int Wait(std::chrono::milliseconds timeout, ScriptedCaller& caller);
  // The door's arguments as it got them, and its standard error where that is no line.
  const std::vector<std::string>& Argv() const { return argv_; }
  // Synchronet cut the command line (it was longer than 100 characters).
  bool Cut() const { return cut_; }
  std::string Log() const;

 private:
  std::string Enigma(const std::string& entry, ScriptedCaller& caller);
  std::string Synchronet(const std::string& entry, ScriptedCaller& caller);
  std::string Wwiv(const std::string& guide, const std::string& entry, ScriptedCaller& caller);
  std::string Installed(std::string text) const;  // the guide's install paths mapped
  void Launch(DoorLaunch launch);

  std::string Sample(const std::string& bbs, const std::string& name) const;

  std::string source_;
  std::string root_;
  std::string bin_;
  std::string door_;
  std::string log_;
  std::vector<std::string> argv_;
  bool cut_ = false;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<DoorProcess> process_;
};

}  // namespace testsupport
