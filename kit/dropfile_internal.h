// Pieces of the drop-file reader shared by its DORINFO, DOOR.SYS and DOOR32.SYS parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/text_file.h"

namespace kit::dropfile {

// Val for a 16-bit word: 0..65535 in decimal, or $ and up to four hex digits.
uint16_t ValWord(std::string_view text, int& errorPos);
// "RA200 still true..." / "RA200 not true..." to the debug log.
void LogRa200Line();
// Reads DOOR.SYS from dropDir into the session (ends the program when it is missing).
void ReadDoorSys(std::string_view dropDir);
// A drop file that is not there: where it was looked for is told to the sysop (told, or
// that it was not found) and kept for the error log (MissingDropFileDirectory), before
// the program ends with reason.
[[noreturn]] void HaltForMissing(const std::string& fileName, int reason,
                                 const std::string& told = {});
// Opens the drop file fileName or ends the program: one that is not there is logged
// ("Could not find") and ends it with reason 4 (HaltForMissing); one that cannot be
// opened is a fatal I/O error.
void OpenOrHalt(TextFileReader& file, const std::string& fileName);
// The next line of the drop file; a read error is a fatal I/O error.
void ReadLineOrHalt(TextFileReader& file, std::string& line);
// A drop file's lines numbered from 1, as the layouts count them ([0] stays empty).
template <std::size_t Count>
using NumberedLines = std::array<std::string, Count + 1>;
// The host path a DOS path (or a host path) names; for one that is not there, the
// deepest directory above it that is, and the rest as given.
std::string HostFormOf(const std::string& path);
// The host directory a DOS file name lies in (of "C:\DROP\" the directory itself).
std::string HostDirectoryOf(const std::string& fileName);
// The file name without its directory, upper case.
std::string NameOf(const std::string& fileName);
// A time difference as whole seconds ("12 s").
std::string SecondsText(int64_t ms);
// What is said of an EXITINFO.BBS older than the drop file read.
std::string OlderExitInfoText(const std::string& hostDir, int64_t olderByMs,
                              const std::string& dropFile);
// The drop file GetDorinfo reads with the present settings, in ExitPath.
std::string DropFileName();
// Reads DOOR32.SYS from dropDir into the session and hands its line to the driver.
void ReadDoor32Sys(std::string_view dropDir);
// EXITINFO.BBS in ExitPath into the session (flags, screen length); ExitInfoPath names
// it. A missing one, or one older than the drop file (DropFileName) by more than the
// slack, ends the program with reason 5 when required, else is left unread (an older one
// switches ReadExitInfo off and is named). One shorter than a record is named and the
// run goes on without it (ReadExitInfoFile).
void ReadExitInfoBeside(bool required);
// Steps after either drop file: screens, BBS type, node message file, flow control.
void CommonTail();

}  // namespace kit::dropfile
