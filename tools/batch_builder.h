// ansbatch: writes answer.bat, three lines per user with vacation mail on: run the mail
// system's packer for the user, move the packet into the user's mailbox directory, and
// a separator line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

std::string SpacesToUnderscores(std::string_view text);
// The batch lines for one record, or empty when its name cannot go safely into a batch
// file line.
std::string BatchLines(std::string_view accountName, std::string_view packetDir,
                       std::string_view packetName, uint32_t userNumber);
// Reads answer.cfg and users.dat in the current directory and writes answer.bat.
void BuildBatch();

}  // namespace tools
