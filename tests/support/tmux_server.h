// A tmux server of the test's own, for tests that run a program on a real terminal and
// read back what it drew.
#pragma once

#include <string>

namespace testsupport {

// What a shell command writes to its standard output.
std::string Shell(const std::string& command);

bool HasTmux();

// A shell script that runs program in local mode on the terminal it is given (no port
// bound to a line, whatever the test's environment holds, the console on that terminal,
// the skip clock) in dir with arg, then writes the exit code to exitFile and holds the
// terminal on a read, so that the last screen stays as the program left it. unset names
// further variables to take out ("-u NAME ...").
std::string LocalDoorScript(const std::string& dir, const std::string& program,
                            const std::string& arg, const std::string& exitFile,
                            const std::string& unset = "");

// A server under a name no other test process or test uses (-L), ended with the object
// or by Kill.
class TmuxServer {
 public:
  TmuxServer() = default;
  ~TmuxServer() { Kill(); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // prefix_<pid>_<serial>.
  void Name(const std::string& prefix);
  bool named() const { return !name_.empty(); }
  // "tmux -L NAME args", for std::system or Shell.
  std::string Command(const std::string& args) const;
  // Session "door", an 80 x 25 pane running "sh script"; false when tmux refused it.
  bool StartPane(const std::string& script) const;
  void Kill();

 private:
  std::string name_;
};

}  // namespace testsupport
