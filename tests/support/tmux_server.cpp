#include "support/tmux_server.h"

#include <unistd.h>

#include <cstdio>

namespace testsupport {

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool HasTmux() {
  return !Shell("command -v tmux").empty();
}

void TmuxServer::Name(const std::string& prefix) {
  static int serial = 0;
  name_ = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

std::string TmuxServer::Command(const std::string& args) const {
  return "tmux -L " + name_ + " " + args;
}

void TmuxServer::Kill() {
  if (name_.empty()) return;
  Shell(Command("kill-server") + " 2>/dev/null");
  name_.clear();
}

}  // namespace testsupport
