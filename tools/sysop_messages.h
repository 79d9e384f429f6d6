// What the tools tell the sysop on standard error when the door directory cannot give
// them what they need: users.dat missing or closed to them, answer.cfg missing or empty,
// a packet directory in answer.cfg that answer.bat cannot use. One line each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// Lines start with the program's name ("ansbatch: ").
void SetProgramName(std::string_view name);
void Complain(std::string_view text);
// The host path of a file of the current directory, for a message.
std::string HostPathOf(std::string_view dosName);
// A DOS error as the sysop reads it.
std::string_view ReasonOf(uint16_t dosError);
// The problems of answer.cfg that keep answer.bat from moving the packets: a missing or
// empty file, a host path or a blank in line 1, a line 1 that does not end with "\".
void CheckAnswerConfig();
// The message for users.dat that did not open with error.
void ComplainAboutUsers(uint16_t error, bool forWriting);

}  // namespace tools
