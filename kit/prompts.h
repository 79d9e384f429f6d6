// Prompts and line input on top of GetKey and the output pipeline: an edited input
// line, a yes/no question and a pause until any key; the prompts erase themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// Line input's state, one part of the kit's (kit/kit_state.h).
struct LineInputState {
  std::string InputBuffer;
};
LineInputState& LineInput();

std::string InputLine(std::string_view mask, uint16_t mode, uint16_t maxLen);
char AskYesNo(std::string_view prompt, uint8_t colour);
void PressKeyPrompt(std::string_view prompt, uint8_t colour);

}  // namespace kit
