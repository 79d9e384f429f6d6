// What the sysop is told when something goes wrong that the caller's screen and the
// error logs do not say: a setting not understood, a transfer that failed and why, a
// log written elsewhere. One line each on standard error (never when standard error is
// the caller's line: the caller sees nothing of it) and, once the program has a sink
// for them (its debug log), there too.
#pragma once

#include <string>
#include <string_view>

namespace platform {

void Tell(std::string_view message);
// For the debug log only (what the program did on its own that a sysop may want to trace
// back): standard error is not told.
void Note(std::string_view message);

using DiagnosticSink = void (*)(std::string_view message);
// Every message told so far and from now on also goes to sink.
void SetDiagnosticSink(DiagnosticSink sink);

// A full-screen view drawn on the terminal that standard error is would have a told line
// land amid its cells: while it is drawn there, the keeper takes the line (true) and
// writes it once the terminal is given back.
using StandardErrorKeeper = bool (*)(std::string_view line);
void SetStandardErrorKeeper(StandardErrorKeeper keeper);

// Whether standard error is the caller's connection: the descriptor a VDOS_COM<n>=fd:N
// names, or standard input or output while the caller is on them.
bool StandardErrorIsCallerLine();
// For a program whose standard input and output are the caller's line (the transfer
// helper behind <COM1 >COM1).
void CallerIsOnStandardStreams();

}  // namespace platform
