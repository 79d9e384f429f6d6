// Whole screens of the door as an ANSI caller receives them: the colour sequence of each
// PC colour the door uses, and the wire form of the door's text layout (a line is its
// colour, the text, black, CR LF and its colour again; a centred text follows 40 - L/2
// spaces in black; a key prompt erases itself with BS space BS per character).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace doorscreen {

// Foregrounds on black, not blinking.
inline const std::string kBlack = "\x1b[0;0;30;40m";
inline const std::string kLightGrey = "\x1b[0;0;37;40m";
inline const std::string kLightBlue = "\x1b[0;1;34;40m";
inline const std::string kLightGreen = "\x1b[0;1;32;40m";
inline const std::string kLightCyan = "\x1b[0;1;36;40m";
inline const std::string kLightRed = "\x1b[0;1;31;40m";
inline const std::string kYellow = "\x1b[0;1;33;40m";
inline const std::string kWhite = "\x1b[0;1;37;40m";
inline const std::string kBlinkingLightRed = "\x1b[1;5;31;40m";
// On blue.
inline const std::string kWhiteOnBlue = "\x1b[0;1;37;44m";
inline const std::string kYellowOnBlue = "\x1b[0;1;33;44m";
inline const std::string kLightRedOnBlue = "\x1b[0;1;31;44m";

// The clear screen while the status bar is on: a form feed, no colour.
inline const std::string kClear = "\f";

inline std::string Text(const std::string& colour, std::string_view text) {
  return colour + std::string(text);
}
inline std::string Line(const std::string& colour, std::string_view text) {
  return colour + std::string(text) + kBlack + "\r\n" + colour;
}
inline std::string Blanks(int count) {
  std::string wire;
  for (int i = 0; i < count; ++i) wire += Line(kLightGrey, " ");
  return wire;
}
inline std::string Indent(std::size_t length) {
  std::string wire;
  for (std::size_t n = length >= 80 ? 0 : 40 - length / 2; n > 0; --n) wire += kBlack + " ";
  return wire;
}
inline std::string CentredLine(const std::string& colour, std::string_view text) {
  return Indent(text.size()) + Line(colour, text);
}
inline std::string CentredText(const std::string& colour, std::string_view text) {
  return Indent(text.size()) + Text(colour, text);
}
// A key prompt after its key.
inline std::string Prompt(const std::string& colour, std::string_view text) {
  std::string wire = Text(colour, text);
  for (std::size_t i = 0; i < text.size(); ++i) wire += "\b \b";
  return wire;
}

// The main menu screen, up to its prompt.
inline std::string MenuScreen(const char* state) {
  std::string wire = kClear + CentredLine(kWhiteOnBlue, "KIVO[tm] Dozadodar Uradivi - Main Menu") +
                     Blanks(1) +
                     Text(kLightCyan, "                     Your Dozadodar Uradivi is: ") +
                     Line(kYellow, state) + Blanks(5);
  for (const auto& [key, label] : {std::pair{"1", "Activate Vacation Mail"},
                                   {"2", "Deactivate Vacation Mail"},
                                   {"3", "Download Vacation Mail"},
                                   {"4", "Quit"}}) {
    wire += Text(kWhite, "               [") + Text(kYellow, key) + Text(kWhite, "]   ") +
            Line(kLightCyan, label);
  }
  return wire + Blanks(2) + Text(kWhite, "               [") + Text(kLightRed, "?") +
         Text(kWhite, "]   ") + Line(kYellow, "What is KIVO: Dozadodar Uradivi?") + Blanks(3) +
         CentredText(kLightGreen, "Enter your Choice - ");
}

// Shows control bytes in a failure message.
inline std::string Visible(std::string_view wire) {
  std::string text;
  for (char c : wire) {
    if (c == '\x1b') {
      text += "<ESC>";
    } else if (c == '\r') {
      text += "<CR>";
    } else if (c == '\n') {
      text += "<LF>\n";
    } else if (c == '\b') {
      text += "<BS>";
    } else if (c == '\f') {
      text += "<FF>\n";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace doorscreen
