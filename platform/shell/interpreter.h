// COMMAND.COM as a part of any program that carries it: a door copied alone into its
// door directory still has drive Z:'s interpreter, because it is the interpreter when
// started under that name.
#pragma once

namespace shell {

// Runs as COMMAND.COM (never returning) when argv[0] names it; otherwise records that
// this program carries the interpreter, so Z:\COMMAND.COM is this program's own file
// when no COMMAND.COM lies beside it. Called first thing in main.
void RunAsInterpreterWhenNamedSo(int argc, char** argv);

// The interpreter's work after the platform booted: "/C line", or the lines of
// standard input; ends the process with the last command's result.
[[noreturn]] void InterpreterMain();

}  // namespace shell
