// The drop-file reader: DORINFO1.DEF / DORINFOn.DEF with EXITINFO.BBS, or DOOR.SYS in its
// three layouts, into DoorSession; then the common tail of the session set-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// The drop directory as the BBS handed it over, in the DOS form its field holds.
std::string DropDirForm(std::string_view dropDirText);

// What the reader keeps past its run, one part of the kit's state (kit/kit_state.h).
struct DropFileState {
  std::string missingDirectory;  // where a missing drop file was looked for
};
DropFileState& DropFiles();

// The host directory a missing drop file was looked for in; empty while none is missing.
const std::string& MissingDropFileDirectory();

void GetDorinfo(std::string_view nodeDigits, std::string_view dropDir);
// Dir checked by changing into it and back; returned with exactly one trailing
// backslash. Ends the program with reason 6 when it cannot be entered.
// What is told for a directory that cannot be entered: what ("drop directory") and its
// host path, the host's reason, and for a file the hint to give its directory.
std::string LocateDir(std::string_view dir, std::string_view what = "directory");
std::string CannotEnterText(const std::string& dir, std::string_view what);
// Reads the first record of EXITINFO.BBS into the session (opened read/write, deny
// none); a read error is a fatal I/O error. A file shorter than one record is another
// BBS's layout: it is named on standard error, ReadExitInfo goes off (the run goes on as
// without an EXITINFO.BBS) and the result is false.
bool ReadExitInfoFile(const std::string& name);
// A directory search for any attribute; wildcards match; names cut to 79 characters.
bool FileExists(std::string_view name);
// Pascal's Val for 16-bit integers: leading blanks, sign, decimal or $hex. errorPos is
// 0 on success, else the 1-based position of the offending character (1 for empty).
int16_t ValInt(std::string_view text, int& errorPos);

}  // namespace kit
