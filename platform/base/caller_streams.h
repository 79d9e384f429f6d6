// Whether the caller is on the door's standard input and output because a drop file
// said so (VDOS_COM says it for itself). A door that reads a drop file learns only from
// it whether its own terminal is the caller's (DOOR32.SYS without a handle, as a BBS
// writes it that runs its doors on a pseudo-terminal); until then the sysop's view keeps
// off that terminal, and afterwards the console's users look again: subsystems register
// a step that runs when either fact changes.
#pragma once

namespace platform::caller_streams {

using ChangeStep = void (*)();
// Registering a step twice keeps one.
void AddChangeStep(ChangeStep step);

// The program reads a drop file that may say where the caller is.
void AwaitDropFile();
// It has read it (or ended without one).
void DropFileRead();
bool AwaitingDropFile();

// Sets the mark that the caller is on standard input and output.
void MarkCallerOnStandardStreams();
bool CallerOnStandardStreams();

// Forgets both (for tests).
void Reset();

}  // namespace platform::caller_streams
