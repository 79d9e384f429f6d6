// COMMAND.COM as a program of its own: what the sysop's cron runs answer.bat with.
#include "platform/base/usage.h"
#include "platform/boot/boot.h"
#include "platform/shell/interpreter.h"

namespace {

constexpr const char* kUsage =
    "usage: COMMAND.COM /c LINE | COMMAND.COM < LINES\n"
    "The door programs' small DOS command interpreter: /c runs one command line (a\n"
    "batch file such as answer.bat among them) and ends with its result; without\n"
    "/c, each line of standard input runs as a batch file's line. C: is /; names\n"
    "that are no 8.3 names are found as the host spells them. Internal commands:\n"
    "CD COPY DEL ECHO EXIT IF MD MOVE RD REM REN SET TYPE; in batch files labels,\n"
    "GOTO and SHIFT. IF [NOT] EXIST path (DIR\\NUL: a directory), IF [NOT]\n"
    "ERRORLEVEL n, IF [NOT] a==b, one after another; in a batch file the command\n"
    "may be GOTO. Redirections < > >> (NUL, COM1); no pipes.\n"
    "Nightly: cd DOORDIR && ansbatch && COMMAND.COM /c answer.bat\n"
    "See COMMAND.COM(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Only as the sole argument: "/c prog --help" is a command line to run.
  if (argc == 2) platform::AnswerUsageRequest(argc, argv, "COMMAND.COM", kUsage);
  platform::Boot(argc, argv);
  shell::InterpreterMain();
}
