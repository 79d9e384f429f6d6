// The output pipeline: every character the door shows goes to the caller through the
// FOSSIL link (unless local) and to the local screen, where escape sequences are
// executed by the local ANSI interpreter instead of printed. Colours come as
// background, foreground, blink and become ANSI sequences for an ANSI caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// The pipeline's state, one part of the kit's (kit/kit_state.h).
struct OutputState {
  uint8_t CurrentBackground = 0;  // colours of the most recent Display call
  uint8_t CurrentForeground = 15;
  uint8_t CurrentBlink = 0;
  bool SnoopOn = true;  // the local screen mirrors the caller's output
};
OutputState& Output();

void DisplayCrLf(uint8_t background, uint8_t foreground, uint8_t blink, std::string_view text);
void DisplayNoCrLf(uint8_t background, uint8_t foreground, uint8_t blink, std::string_view text);
void Display(std::string_view text, std::string_view mode, uint8_t background, uint8_t foreground,
             uint8_t blink);
void LocalDisplayCrLf(uint8_t background, uint8_t foreground, uint8_t blink, std::string_view text);
void LocalDisplayNoCrLf(uint8_t background, uint8_t foreground, uint8_t blink,
                        std::string_view text);
void SetColour(uint8_t background, uint8_t foreground, uint8_t blink);
// The colour sequence SetColour builds (ESC included).
std::string ColourSequence(uint8_t background, uint8_t foreground, uint8_t blink);
void ClearScreen();
void NewLine();
void BackspaceWith(char c);
void SendText(std::string_view text);
// SendText's two halves, for a writer that gathers the caller's side of many pieces
// into one: the local screen (when snooping) and the caller's line (unless local).
void SendLocal(std::string_view text);
void SendRemote(std::string_view text);
std::string AnsiColourCode(char c1, char c2);
void KeepAboveStatusBar();

// Resets the pipeline's state to its start values (InitBrovek).
void ResetOutput();

}  // namespace kit
