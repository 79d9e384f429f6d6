// The sysop's two-line status bar on rows 24-25: ten pages of two lines, live tokens
// (~B ~R ~S ~A ~C) replaced in the painted copy, page 3 rebuilt at every repaint.
#pragma once

#include <array>
#include <cstdint>

#include "kit/short_string.h"

namespace kit {

using StatusPageLines = std::array<ShortString<78>, 2>;
// The bar's state, one part of the kit's (kit/kit_state.h).
struct StatusBarState {
  std::array<StatusPageLines, 10> StatusLines;  // StatusLines[page - 1][line - 1]
  uint8_t StatusPage = 1;
};
StatusBarState& StatusBar();

void DrawStatusBar();
void SelectStatusPage(uint8_t page);
void FillKitStatusPages();
void ClearStatusLines();  // all twenty texts empty, page 1 (InitBrovek)

}  // namespace kit
