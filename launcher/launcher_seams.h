// Test seams of the launcher: points where a test observes or steers what a DOS
// machine would decide (a critical error in a drive, where the launcher's code lies,
// what the memory chain looks like while the child runs). The programs never set them.
#pragma once

#include <cstdint>
#include <functional>

namespace launcher::seams {

// Asked after each DOS call that CheckPath makes while its critical-error handler is
// installed; true plays a critical error answered with "ignore" during that call.
void SetCriticalErrorProbe(std::function<bool()> probe);

// The launcher's code segment in the memory model, in paragraphs after the PSP.
// Default kLauncherCodeParagraphs: the launcher lies just above the resident part.
constexpr uint16_t kLauncherCodeParagraphs = 0x60;
void SetLauncherCodeParagraphs(uint16_t paragraphs);

// Called after the door's blocks were given back and just before the child starts.
void SetChildRunningHook(std::function<void()> hook);

}  // namespace launcher::seams
