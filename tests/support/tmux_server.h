// A tmux server of the test's own, for tests that run a program on a real terminal and
// read back what it drew.
#pragma once

#include <string>

namespace testsupport {

// What a shell command writes to its standard output.
std::string Shell(const std::string& command);

bool HasTmux();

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
  void Kill();

 private:
  std::string name_;
};

}  // namespace testsupport
