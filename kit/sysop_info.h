// The sysop information screen: a framed summary of the call drawn straight into video
// memory right after the drop file is read, shown for a moment, local only.
#pragma once

namespace kit {

void ShowSysopInfoScreen();

}  // namespace kit
