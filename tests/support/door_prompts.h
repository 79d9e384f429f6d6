// What the door shows where a scripted call waits before its next key: the end-to-end
// tests and the download session wait on the same words.
#pragma once

namespace testsupport {

inline constexpr const char* kMenuPrompt = "Enter your Choice - ";
inline constexpr const char* kChoicePrompt = "uit : ";  // the end of [D]ownload, [R]emove or [Q]uit
inline constexpr const char* kLogOffPrompt = "Log off when done? ";
inline constexpr const char* kKeyPrompt = " - Please Press a Key - ";

}  // namespace testsupport
