// The procedure variables the main menu calls the packet download and the file display
// through, set to the parts that provide them at start-up (and by the door's reset).
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

using DownloadProcedure = void (*)();
using ShowFileProcedure = void (*)(uint8_t textColour, uint8_t pauseMode, uint8_t promptColour,
                                   std::string_view fileName, std::string_view directory);

extern DownloadProcedure DownloadPackets;
extern ShowFileProcedure ShowFile;

}  // namespace door
