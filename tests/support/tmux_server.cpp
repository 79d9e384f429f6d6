/*
 * Builds shell command lines and runs them to host a program in a tmux pane. A TmuxServer must be
 * given its name before StartPane, since Command puts that name into each tmux call.
 * LocalDoorScript only returns the script's text; StartPane takes the path of a script file.
 */
#include "support/tmux_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed popen reads the same as a command that printed nothing.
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

std::string LocalDoorScript(const std::string& dir, const std::string& program,
                            const std::string& arg, const std::string& exitFile,
                            const std::string& unset) {
  std::string script = "cd '" + dir + "' || exit 126\n";
  script += "env";
  for (int port = 1; port <= 8; ++port) script += " -u VDOS_COM" + std::to_string(port);
  script += " -u BV_DEBUG -u RASEM -u OUTBUFF ";
  if (!unset.empty()) script += unset + " ";
  script += "VDOS_CONSOLE=tty VDOS_CLOCK=skip '" + program + "' '" + arg + "'\n";
  script += "echo $? > '" + exitFile + ".tmp'\n";
  // The rename makes exitFile appear with the code already in it, so a waiting test cannot read it
  // half written.
  script += "mv '" + exitFile + ".tmp' '" + exitFile + "'\n";
  script += "exec cat > /dev/null\n";
  return script;
}

void TmuxServer::Name(const std::string& prefix) {
  static int serial = 0;
  // The pid separates processes, the serial objects within one: t_41_1, then t_41_2.
  name_ = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

std::string TmuxServer::Command(const std::string& args) const {
  return "tmux -L " + name_ + " " + args;
}

bool TmuxServer::StartPane(const std::string& script) const {
  return std::system(Command("-f /dev/null new-session -d -s door -x 80 -y 25 'sh " + script + "'")
                         .c_str()) == 0;
}

void TmuxServer::Kill() {
  // The name is empty before Name and after Kill, so the destructor may follow an explicit Kill.
  if (name_.empty()) return;
  Shell(Command("kill-server") + " 2>/dev/null");
  name_.clear();
}

}  // namespace testsupport
