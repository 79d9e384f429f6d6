// Load and execute of a host program (DOS 4B00h) over the memory model, and the child's
// return code (4Dh).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::exec {

// 4B00h: loads and runs a program with the EXEC parameter block at
// paramSegment:paramOffset (environment segment, command tail address, two FCB
// addresses) in the memory model. The child gets DOS handles 0-2 as its host standard
// handles and the environment block the parameter block names (0: a copy of the
// program's). Returns a DOS error code (2 file not found, 8 memory, 11 format ...).
uint16_t Exec(std::string_view program, uint16_t paramSegment, uint16_t paramOffset);
// 4Dh: high byte termination type (00h normal, 01h Ctrl-C, 02h critical error, 03h
// resident), low byte exit code, of the last child.
uint16_t ChildReturnCode();

}  // namespace platform::exec
