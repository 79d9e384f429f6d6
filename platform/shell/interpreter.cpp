// COMMAND.COM: drive Z:'s command interpreter. "/C line" runs one command line (a
// batch file among them) and ends with its result; without /C each line of standard
// input runs in turn. The exit code is the last command's result, 0 meaning success.
#include "platform/shell/interpreter.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/process.h"
#include "platform/boot/boot.h"
#include "platform/dos/dos.h"
#include "platform/shell/shell.h"

namespace shell {
namespace {

// The text after "/C" ("/c"): the rest of the arguments, as one DOS command line.
bool CommandAfterSwitch(const std::vector<std::string>& args, std::string& line) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '/' || (a[1] != 'C' && a[1] != 'c')) continue;
    line = a.substr(2);
    for (size_t j = i + 1; j < args.size(); ++j) {
      if (!line.empty()) line += ' ';
      line += args[j];
    }
    return true;
  }
  return false;
}

bool NamedInterpreter(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  std::string upper(argv0);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "COMMAND.COM";
}

}  // namespace

void RunAsInterpreterWhenNamedSo(int argc, char** argv) {
  // As the door or as its interpreter, this program file is Z:\COMMAND.COM (a batch
  // file may start the interpreter again).
  platform::dos::CarryInterpreter();
  if (argc > 0 && argv != nullptr && argv[0] != nullptr && NamedInterpreter(argv[0])) {
    platform::Boot(argc, argv);
    InterpreterMain();
  }
}

void InterpreterMain() {
  Session session;
  session.env = platform::dos::Environment();
  std::string line;
  if (CommandAfterSwitch(platform::Arguments(), line)) {
    RunLine(session, line);
    platform::EndProcess(session.result);
  }
  // No /C: the lines of standard input, as a batch file without its name.
  std::string input;
  char buffer[4096];
  uint32_t got = 0;
  while (platform::dos::Read(platform::kStdIn, buffer, sizeof buffer, got) == platform::kDosOk &&
         got > 0) {
    input.append(buffer, got);
  }
  size_t start = 0;
  while (start < input.size() && !session.exitRequested) {
    size_t end = input.find_first_of("\r\n", start);
    if (end == std::string::npos) end = input.size();
    RunLine(session, std::string_view(input).substr(start, end - start));
    start = end + 1;
  }
  platform::EndProcess(session.result);
}

}  // namespace shell
