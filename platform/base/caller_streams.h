// Whether a drop file put the caller on the door's standard input and output (VDOS_COM
// says so for itself): the sysop's view and the console's log copy then keep off those
// streams even when they are a terminal. Subsystems that use the streams register a
// step that lets go of them when the mark is set.
#pragma once

namespace platform::caller_streams {

using ReleaseStep = void (*)();
// Registering a step twice keeps one.
void AddReleaseStep(ReleaseStep step);

// Sets the mark and runs the release steps (once).
void MarkCallerOnStandardStreams();
bool CallerOnStandardStreams();
// Forgets the mark (for tests).
void Reset();

}  // namespace platform::caller_streams
