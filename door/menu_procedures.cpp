// The main menu's procedure variables at their start values: the packet download, and the
// kit's file display for the help text.
#include "door/menu_procedures.h"

#include "door/download.h"
#include "kit/file_display.h"

namespace door {

DownloadProcedure DownloadPackets = packets::DownloadPackets;
ShowFileProcedure ShowFile = kit::ShowFile;

}  // namespace door
