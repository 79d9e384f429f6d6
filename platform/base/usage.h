// --help and --version: a sysop trying a program out learns what it is without it
// touching a file. Every other argument means what the program makes of it.
#pragma once

#include <string_view>

namespace platform {

// Prints usage (for --help) or "<name> <version>" (for --version) on standard output
// and ends the process with 0 when an argument asks for it; returns otherwise. Called
// before anything else in main.
void AnswerUsageRequest(int argc, char** argv, std::string_view name, std::string_view usage);

// The version every program of the set reports.
constexpr std::string_view kVersion = "2.50";

}  // namespace platform
