// What the sysop is told when something goes wrong that the caller's screen and the
// error logs do not say: a setting not understood, a transfer that failed and why, a
// log written elsewhere. One line each on standard error (never when standard error is
// the caller's line: the caller sees nothing of it) and, once the program has a sink
// for them (its debug log), there too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

void Tell(std::string_view message);
// For the debug log only (what the program did on its own that a sysop may want to trace
// back): standard error is not told.
void Note(std::string_view message);

// A failure the sysop must see to get the program going (a drop directory that is not
// one, a users.dat the door cannot open): told as Tell does, and also written on the
// sysop's screen when the console is shown on a terminal. Standard error is not written
// when it is that very terminal: the line is on the screen already.
void Report(std::string_view message);
// The console's part of Report: shows message where the sysop sees the console; true
// when standard error is the terminal that shows it.
using ConsoleEcho = bool (*)(std::string_view message);
void SetConsoleEcho(ConsoleEcho echo);

// A line of its own on standard error, as it is (a debug log line that has no file to go
// to), unless standard error is the caller's line.
void WriteErrorLine(std::string_view line);

// What the host says against using a path so: empty when it can be used; else its
// reason as the host words it ("No such file or directory", "Permission denied", "Not a
// directory"). A file is opened to be asked, never created or changed.
enum class HostUse : uint8_t { kEnterDirectory, kReadFile, kReadWriteFile };
std::string HostReason(const std::string& hostPath, HostUse use);
// A regular file (through links).
bool HostIsFile(const std::string& hostPath);
// A symbolic link itself.
bool HostIsLink(const std::string& hostPath);

using DiagnosticSink = void (*)(std::string_view message);
// Every message from now on also goes to sink, and those told or noted while no sink was
// set: each of those reaches one sink only, the next one set.
void SetDiagnosticSink(DiagnosticSink sink);

// A full-screen view drawn on the terminal that standard error is would have a told line
// land amid its cells: while it is drawn there, the keeper takes the line (true) and
// writes it once the terminal is given back.
using StandardErrorKeeper = bool (*)(std::string_view line);
void SetStandardErrorKeeper(StandardErrorKeeper keeper);

// Whether standard error is the caller's connection: the descriptor a VDOS_COM<n>=fd:N
// names, or standard input or output while the caller is on them.
bool StandardErrorIsCallerLine();
// Whether a DOOR32.SYS not read yet could still put the caller on standard input and
// output: the program awaits its drop file, and VDOS_COM1 is unset or "dropfile" (any
// other value names COM1's line itself).
bool DropFileMayPutCallerOnStandardStreams();
// For a program whose standard input and output are the caller's line (the transfer
// helper behind <COM1 >COM1).
void CallerIsOnStandardStreams();

}  // namespace platform
