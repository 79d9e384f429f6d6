// Until a provider is installed, the download shows nothing of its own; the help text
// goes through the kit's file display.
#include "door/extensions.h"

#include "kit/file_display.h"

namespace door {

namespace {
void NoDownload() {}
}  // namespace

DownloadProcedure DownloadPackets = NoDownload;
ShowFileProcedure ShowFile = kit::ShowFile;

}  // namespace door
