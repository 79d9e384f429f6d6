// The output pipeline: Display and its colour sequences, inline colour codes, the dual
// local/remote SendText, line ends, backspace echo, sysop-only texts, clearing the
// screen and keeping the local cursor above the status bar.
#include "kit/output.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/local_ansi.h"
#include "kit/screen_rows.h"
#include "kit/session.h"
#include "kit/windows.h"
#include "platform/base/ansi.h"
#include "platform/base/control_chars.h"
#include "platform/console/console.h"

namespace kit {

namespace {

constexpr char kEsc = static_cast<char>(platform::control::kEsc);
constexpr uint8_t kFormFeed = platform::control::kFormFeed;
constexpr char kBackspace = static_cast<char>(platform::control::kBackspace);
constexpr std::string_view kInlineCodeStart = "\x0B[";

bool AnsiMode() {
  return Session().AnsiGraphics;
}

// An inline colour digit; anything but 0-9 and A-F counts as 0.
uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

std::string ExpandInlineCodes(std::string_view text) {
  std::string result(text);
  for (auto at = result.find(kInlineCodeStart); at != std::string::npos;
       at = result.find(kInlineCodeStart)) {
    if (at + 4 > result.size()) {
      // Cut short by the end of the text: nothing to convert.
      result.erase(at);
      break;
    }
    result.replace(at, 4, AnsiColourCode(result[at + 2], result[at + 3]));
  }
  return result;
}

// The local side of SendText: sequences to the ANSI interpreter, the rest to the
// console at the cursor. A sequence left open at the end is dropped. Plain runs go to
// the console whole, as views into the text.
void LocalWalk(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t esc = text.find(kEsc, at);
    if (esc == std::string_view::npos) {
      platform::console::Write(text.substr(at));
      return;
    }
    if (esc > at) platform::console::Write(text.substr(at, esc - at));
    // A new ESC inside a sequence starts the sequence over, so it ends one too.
    const std::size_t start = esc + 1;
    std::size_t end = start;
    while (end < text.size() &&
           !platform::ansi::kOutputSequenceEnds[static_cast<uint8_t>(text[end])])
      ++end;
    if (end == text.size()) return;
    if (text[end] == kEsc) {
      at = end;
      continue;
    }
    LocalAnsi(text.substr(start, end + 1 - start));
    at = end + 1;
  }
}

void LocalDisplay(std::string_view text, uint8_t background, uint8_t foreground, uint8_t blink) {
  SetColour(background, foreground, blink);
  if (Output().SnoopOn) LocalWalk(text);
}

}  // namespace

std::string ColourSequence(uint8_t background, uint8_t foreground, uint8_t blink) {
  char bold = '0';
  if (foreground > 7) {
    foreground = static_cast<uint8_t>(foreground - 8);
    bold = '1';
  }
  // A background of 8-15 gives the colour of background - 8; colours beyond 15 are not
  // PC colours and wrap the same way.
  const char f = static_cast<char>('0' + platform::ansi::AnsiOfPc(foreground));
  const char k = static_cast<char>('0' + platform::ansi::AnsiOfPc(background));
  std::string sequence = {kEsc, '['};
  if (blink == 1) {
    sequence += bold;
    sequence += ";5";
  } else {
    sequence += "0;";
    sequence += bold;
  }
  sequence += ";3";
  sequence += f;
  sequence += ";4";
  sequence += k;
  sequence += 'm';
  return sequence;
}

void SetColour(uint8_t background, uint8_t foreground, uint8_t blink) {
  const std::string sequence = ColourSequence(background, foreground, blink);
  if (AnsiMode()) {
    SendText(sequence);
  } else {
    LocalAnsi(std::string_view(sequence).substr(1));
  }
}

std::string AnsiColourCode(char c1, char c2) {
  if (!AnsiMode()) return {};
  uint8_t background = HexValue(c1);
  uint8_t blink = 0;
  if (background > 7) {
    background = static_cast<uint8_t>(background - 8);
    blink = 1;
  }
  return ColourSequence(background, HexValue(c2), blink);
}

void Display(std::string_view text, std::string_view mode, uint8_t background, uint8_t foreground,
             uint8_t blink) {
  WatchdogTick();
  Output().CurrentBackground = background;
  Output().CurrentForeground = foreground;
  Output().CurrentBlink = blink;
  SetColour(background, foreground, blink);
  if (text.find(kInlineCodeStart) == std::string_view::npos) {
    SendText(text);  // the common case needs no copy
  } else {
    SendText(ExpandInlineCodes(text));
  }
  if (mode.substr(0, 5) == "CrLf") {
    DisplayNoCrLf(0, 0, 0, {});
    NewLine();
    DisplayNoCrLf(background, foreground, blink, {});
  }
  WatchdogTick();
}

void DisplayCrLf(uint8_t background, uint8_t foreground, uint8_t blink, std::string_view text) {
  Display(text, "CrLf", background, foreground, blink);
  if (Session().StatusBarOn) KeepAboveStatusBar();
}

void DisplayNoCrLf(uint8_t background, uint8_t foreground, uint8_t blink, std::string_view text) {
  Display(text, "NoCrLf", background, foreground, blink);
}

void LocalDisplayCrLf(uint8_t background, uint8_t foreground, uint8_t blink,
                      std::string_view text) {
  LocalDisplay(std::string(text) + "\r\n", background, foreground, blink);
  if (Session().StatusBarOn) KeepAboveStatusBar();
}

void LocalDisplayNoCrLf(uint8_t background, uint8_t foreground, uint8_t blink,
                        std::string_view text) {
  LocalDisplay(text, background, foreground, blink);
}

void SendText(std::string_view text) {
  SendLocal(text);
  SendRemote(text);
}

void SendLocal(std::string_view text) {
  if (Output().SnoopOn) LocalWalk(text);
}

void SendRemote(std::string_view text) {
  if (Session().LocalMode) return;
  std::string_view rest = text;
  // The watchdog looks in before the text and again whenever the line took less than it
  // was offered (a full line may keep the door here).
  bool look = true;
  for (;;) {
    if (look) WatchdogTick();
    const std::size_t offered = std::min<std::size_t>(rest.size(), kFossilTransferSize);
    const uint16_t taken = WriteBlock(rest);
    if (taken >= rest.size()) break;
    look = taken < offered;
    rest.remove_prefix(taken);
  }
}

void NewLine() {
  const DoorSession& session = Session();
  if (!session.LocalMode) {
    SendChar(platform::control::kCr);
    SendChar(platform::control::kLineFeed);
  }
  if (Output().SnoopOn || session.LocalMode) {
    platform::console::Write("\r\n");
    if (session.StatusBarOn) KeepAboveStatusBar();
  }
}

void BackspaceWith(char c) {
  if (!Session().LocalMode) {
    WatchdogTick();
    SendChar(platform::control::kBackspace);
    SendChar(static_cast<uint8_t>(c));
    SendChar(platform::control::kBackspace);
  }
  const char echo[] = {kBackspace, c, kBackspace};
  platform::console::Write(std::string_view(echo, sizeof echo));
}

void ClearScreen() {
  const DoorSession& session = Session();
  platform::console::SetTextColour(7);
  platform::console::SetBackground(0);
  if (!session.StatusBarOn) {
    if (AnsiMode()) {
      DisplayNoCrLf(0, 15, 0, "\x1B[2J");
    } else {
      platform::console::ClearScreen();
      SendChar(kFormFeed);
    }
    return;
  }
  // The bar keeps rows 24-25: a form feed for the caller, the rows above cleared here.
  if (!session.LocalMode) SendChar(kFormFeed);
  if (Output().SnoopOn) {
    for (uint8_t row = 1; row <= kLastOutputRow; ++row) {
      platform::console::MoveCursor(1, row);
      platform::console::ClearToEndOfLine();
    }
  }
  platform::console::MoveCursor(1, 1);
}

void KeepAboveStatusBar() {
  const uint8_t column = platform::console::CursorColumn();
  if (platform::console::CursorRow() > kLastOutputRow) {
    ScrollRegion(0, 1, 1, 80, kLastOutputRow);
    platform::console::MoveCursor(column, kLastOutputRow);
  }
}

void ResetOutput() {
  Output() = OutputState{};
}

}  // namespace kit
