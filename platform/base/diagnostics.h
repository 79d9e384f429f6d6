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

using DiagnosticSink = void (*)(std::string_view message);
// Every message told so far and from now on also goes to sink.
void SetDiagnosticSink(DiagnosticSink sink);

// Whether standard error is the caller's connection (the same file as standard input
// or output, or as the descriptor a VDOS_COM<n>=fd:N names).
bool StandardErrorIsCallerLine();

}  // namespace platform
