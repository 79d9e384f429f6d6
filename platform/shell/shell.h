// The command interpreter's shared state and the steps a command line goes through:
// split into words, redirect, run an internal command, a batch file or a program.
// Everything DOS-visible goes through the DOS view; output uses CR LF line ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Result of a command that failed without a more telling code.
constexpr int kFailed = 1;

struct Session {
  bool echo = true;                  // ECHO ON/OFF of the running batch file
  bool exitRequested = false;        // EXIT: stop every batch file and the interpreter
  int result = 0;                    // the last command's result
  std::vector<std::string> env;      // the DOS environment, NAME=value
  std::vector<std::string> changed;  // names SET changed, for the children's environment
  bool inBatch = false;
  bool batchChained = false;  // a batch file named another: the first one ends
  std::string chainPath;      // the batch file it named, and its %0-%9
  std::vector<std::string> chainArgs;
};

// Output on standard output (DOS handle 1).
void Print(std::string_view text);
void PrintLine(std::string_view text);

// Environment of the session.
std::string GetVar(const Session& session, std::string_view name);
void SetVar(Session& session, std::string_view name, std::string_view value);

// Runs one command line (redirections, pipes refused, separators-only lines skipped);
// returns its result, also kept in session.result. A line of only separators leaves
// the result as it was.
int RunLine(Session& session, std::string_view line);

// Runs a batch file (its DOS path); args[0] is %0.
int RunBatch(Session& session, const std::string& path, const std::vector<std::string>& args);

// IF's condition (EXIST, ERRORLEVEL, "a==b", each after an optional NOT): false when the
// tail is no condition followed by a command; else holds tells whether command runs.
bool ParseIf(const Session& session, std::string_view tail, bool& holds, std::string_view& command);
// IF outside a batch file's own flow: the command runs as a line of its own, with its
// redirections, only when the condition holds.
int RunIf(Session& session, std::string_view tail);

// Internal commands: true when name (upper case) is one; then result is set.
bool RunInternal(Session& session, const std::string& name, std::string_view tail, int& result);

// COPY, MOVE, DEL, REN with their wildcards.
int Copy(const std::vector<std::string>& args);
int Move(const std::vector<std::string>& args);
int Delete(const std::vector<std::string>& args);
int Rename(const std::vector<std::string>& args);

// A program or batch file found by DOS rules, then a host executable of that name;
// returns false when nothing was found.
bool RunExternal(Session& session, const std::string& name, std::string_view tail, int& result);

// Words of an internal command's tail: blanks, tabs, ',', ';' and '=' separate; a
// switch ("/X") begins a word of its own.
std::vector<std::string> Words(std::string_view tail);
// Words of a program's tail for a host child: blanks and tabs separate, double quotes
// group and are dropped.
std::vector<std::string> HostWords(std::string_view tail);
bool IsSeparator(char c);

}  // namespace shell
