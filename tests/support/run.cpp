// Child processes for end-to-end tests.
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/dos/dos.h"

namespace fixture {

// Runs programs as child processes and collects their output and exit code. Run resolves the path,
// forks, drains both pipes until they close and only then reaps the child. ScopedCwd instead moves
// the test process itself to another directory for a scope.
std::string BinDir() {
  const char* dir = std::getenv("ANS_BIN_DIR");
#ifdef ANS_BIN_DIR
  if (dir == nullptr) dir = ANS_BIN_DIR;
#endif
  if (dir == nullptr) throw std::runtime_error("ANS_BIN_DIR is not set");
  return dir;
}

std::string BinPath(const std::string& program) {
  return BinDir() + "/" + program;
}

std::string CopyProgram(const std::string& program, const std::string& dir) {
  const std::string copy = dir + "/" + program;
  std::filesystem::copy_file(BinPath(program), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  return copy;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const std::string path = program.find('/') == std::string::npos ? BinPath(program) : program;
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    // The duplicates on 0 to 2 survive execv, while the close-on-exec originals vanish.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // _exit skips the exit handlers inherited from the test; 127 means the program could not be
    // started, 126 that cwd could not be entered.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    // Waiting on both pipes keeps the child from blocking on one that is full while the other is
    // being read.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // After death by a signal exitCode keeps its initial value.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

ScopedCwd::ScopedCwd(const std::string& dir) : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
  // Reset follows the directory change here and in the destructor alike.
  platform::dos::Reset();
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  platform::dos::Reset();
}

}  // namespace fixture
