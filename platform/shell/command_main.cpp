// COMMAND.COM as a program of its own: what the sysop's cron runs answer.bat with.
#include "platform/boot/boot.h"
#include "platform/shell/interpreter.h"

int main(int argc, char** argv) {
  platform::Boot(argc, argv);
  shell::InterpreterMain();
}
