// What the menu calls into from parts built on their own: the packet download and the
// file display. Procedure variables, set at start-up by the parts that provide them.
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
