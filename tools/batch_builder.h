// ansbatch: writes answer.bat, three lines per user with vacation mail on: run the mail
// system's packer for the user, move the packet into the user's mailbox directory, and
// a separator line. Guard lines around them keep every user's packets apart: packets
// the outbound directory still holds before a user's packer runs (a failed run, a move
// that could not be made) go to the holding directory ANSWHOLD, a user is packed only
// when no such packet is left, and the move runs only into the user's mailbox directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// The holding directory of the door directory.
inline constexpr char kHoldDirectory[] = "ANSWHOLD";

std::string SpacesToUnderscores(std::string_view text);
// The three lines for one record, or empty when its name cannot go safely into a batch
// file line or its number names no mailbox.
std::string BatchLines(std::string_view accountName, std::string_view packetDir,
                       std::string_view packetName, uint32_t userNumber);
// The lines of one user in answer.bat: the three lines within their guard lines; empty
// where BatchLines is.
std::string UserBlock(std::string_view accountName, std::string_view packetDir,
                      std::string_view packetName, uint32_t userNumber);
// The lines before the first user's and after the last user's.
std::string BatchHeader();
std::string BatchTrailer(std::string_view packetDir, std::string_view packetName);
// Reads answer.cfg and users.dat in the current directory and writes answer.bat; the
// exit code: 0, or 1 when users.dat could not be read or answer.bat not put in place.
int BuildBatch();

}  // namespace tools
