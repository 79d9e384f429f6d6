// Runs a built program as a child process, in a working directory, with extra
// environment, standard input from /dev/null, and captures what it writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fixture {

struct RunResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// The host path of a program built beside the tests ("ansbatch", "ansdoor", ...).
std::string BinPath(const std::string& program);
// The directory they are built in, for a PATH that finds them as an install's bin does.
std::string BinDir();
// Copies that program into dir, as a sysop copies a door into its directory (the logs go
// beside it), runnable by its owner only; the copy's host path.
std::string CopyProgram(const std::string& program, const std::string& dir);

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd,
              const std::vector<std::pair<std::string, std::string>>& env = {});

// Changes the host and DOS current directory for a scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string previous_;
};

}  // namespace fixture
