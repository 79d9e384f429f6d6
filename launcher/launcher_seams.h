// Test seams of the launcher: points where a test steers what a DOS machine would
// decide (a critical error in a drive, where the launcher's code lies). The programs
// never set them. What memory looks like while a child runs a test sees at the
// platform's step before each child's start.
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

}  // namespace launcher::seams
