// Until a provider is installed, a menu choice that needs one shows nothing of its own.
#include "door/extensions.h"

namespace door {

namespace {
void NoDownload() {}
void NoFileDisplay(uint8_t, uint8_t, uint8_t, std::string_view, std::string_view) {}
}  // namespace

DownloadProcedure DownloadPackets = NoDownload;
ShowFileProcedure ShowFile = NoFileDisplay;

}  // namespace door
