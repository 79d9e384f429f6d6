// The sysop's status bar on rows 24-25: the ten pages, the live tokens of the painted
// copy, page 3 rebuilt at every repaint, page selection and the kit's own pages 1-2.
#include "kit/status_bar.h"

#include <string>
#include <string_view>

#include "kit/multinode.h"
#include "kit/output.h"
#include "kit/screen_rows.h"
#include "kit/session.h"
#include "kit/text_ops.h"
#include "kit/video.h"
#include "kit/windows.h"
#include "platform/console/console.h"

namespace kit {

namespace {

// Keeps the bar's texts as templates and paints a filled-in copy of the chosen page.
// ClearStatusLines empties the texts, FillKitStatusPages then copies caller and BBS data into the
// first two pages, and SelectStatusPage switches the bar on or off and has DrawStatusBar paint it.
// A paint takes its token values from Session(), rebuilds page 3 and writes from column 2, then
// puts the cursor back where the output left it.
constexpr std::size_t kLineLength = 78;
constexpr uint8_t kBarAttribute = 0x70;  // black on light grey
constexpr uint8_t kHiddenPage = 10;

struct Tokens {
  std::string baud;
  std::string timeLeft;
  std::string security;
  std::string ansi;
};

Tokens BuildTokens() {
  const DoorSession& session = Session();
  Tokens tokens;
  tokens.baud = PadRight(FirstWords(ProperCase(session.BaudText), 1) + " Bps", 10);
  tokens.timeLeft = PadRight(std::to_string(session.TimeLeft) + " Min", 8);
  tokens.security = PadRight(std::to_string(session.SecurityLevel), 5);
  // Both texts are six characters wide, so what follows ~A keeps its column with or without ANSI.
  tokens.ansi = session.AnsiGraphics ? "[ANSI]" : "      ";
  return tokens;
}

void RebuildPageThree() {
  const DoorSession& session = Session();
  StatusPageLines& page = StatusBar().StatusLines[2];
  page[0] = "Program started on: " + session.StartDate + " at " + LeftText(session.StartTime, 5) +
            "   Current Time : ~C   ~R Left";
  std::string flags;
  if (session.ReadExitInfo) {
    flags = "Flags:  A:[" + session.FlagsText[0] + "]  B:[" + session.FlagsText[1] + "]  C:[" +
            session.FlagsText[2] + "]  D:[" + session.FlagsText[3] + "]";
  } else {
    flags = "Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]";
  }
  // Four flag texts of the full eight characters make 62 characters and the snoop part adds at
  // most 14, so the 76 fit the field's 78.
  page[1] = flags + "   [Snoop " + (Output().SnoopOn ? "ON" : "OFF") + "]";
}

std::string ReplaceTokens(std::string_view line, const Tokens& tokens) {
  std::string copy(line);
  for (auto at = copy.find('~'); at != std::string::npos; at = copy.find('~')) {
    const char code = at + 1 < copy.size() ? copy[at + 1] : '\0';
    std::string value;
    bool known = true;
    switch (code) {
      case 'R':
        value = tokens.timeLeft;
        break;
      case 'S':
        value = tokens.security;
        break;
      case 'C':
        value = LeftText(TimeText(), 5);
        break;  // the clock anew each time
      case 'A':
        value = tokens.ansi;
        break;
      case 'B':
        value = tokens.baud;
        break;
      default:
        known = false;
        break;
    }
    if (known) {
      copy.replace(at, 2, value);
      if (copy.size() > kLineLength) copy.resize(kLineLength);
    }
    // An unknown code, or a '~' at the very end, is still in place here and must become '?', or
    // find would stop at the same spot forever: "~X" comes out as "?X".
    if (at < copy.size() && copy[at] == '~') copy[at] = '?';
  }
  return copy;
}

void ClearBarRows() {
  for (uint8_t row = kFirstBarRow; row <= kLastBarRow; ++row) {
    platform::console::MoveCursor(1, row);
    platform::console::ClearToEndOfLine();
  }
}

}  // namespace

// Paints without testing StatusBarOn; that test is the caller's, as in SelectStatusPage and
// InputLine.
void DrawStatusBar() {
  RaxitCheckSemaphore();
  while (platform::console::CursorRow() > kLastOutputRow) KeepAboveStatusBar();
  // Remembered once above the bar, so the cursor never goes back into it.
  const uint8_t column = platform::console::CursorColumn();
  const uint8_t row = platform::console::CursorRow();
  DrawBox(1, kFirstBarRow, 80, kLastBarRow, 0, 7, 0);
  const Tokens tokens = BuildTokens();
  RebuildPageThree();
  // A page number the bar does not have paints empty lines.
  static const StatusPageLines kNoPage;
  const StatusPageLines& page =
      StatusBar().StatusPage >= 1 && StatusBar().StatusPage <= StatusBar().StatusLines.size()
          ? StatusBar().StatusLines[StatusBar().StatusPage - 1]
          : kNoPage;
  VideoWrite(2, kFirstBarRow, kBarAttribute, ReplaceTokens(page[0], tokens));
  VideoWrite(2, kLastBarRow, kBarAttribute, ReplaceTokens(page[1], tokens));
  platform::console::MoveCursor(column, row);
}

// The page number is stored unchecked: 0 or 11 switches the bar on with two empty lines, while 10
// switches it off.
void SelectStatusPage(uint8_t page) {
  DoorSession& session = Session();
  session.StatusBarOn = true;
  StatusBar().StatusPage = page;
  if (page == kHiddenPage) {
    session.StatusBarOn = false;
    // ClearBarRows moves the cursor, so its place is saved for the next output.
    const uint8_t column = platform::console::CursorColumn();
    const uint8_t row = platform::console::CursorRow();
    ClearBarRows();
    platform::console::MoveCursor(column, row);
  }
  if (session.StatusBarOn) DrawStatusBar();
}

// Names, location and node are copied as they are now, so a later change needs another call;
// speed, security, time and ANSI stay tokens. Call it after ClearStatusLines, which would wipe
// both pages.
void FillKitStatusPages() {
  const DoorSession& session = Session();
  // Pads the first line to 78 once ~B is filled in: a name of 10 and a location of 15 characters
  // give 25 spaces and a stored text of 70, and a ten-character speed replacing the two of ~B
  // makes 78. The sum is signed because both texts together may exceed 50.
  const int filler =
      50 - static_cast<int>(session.UserName.size()) - static_cast<int>(session.Location.size());
  StatusBar().StatusLines[0][0] = ProperCase(session.UserName) + " of " +
                                  ProperCase(session.Location) + " at ~B" + SpaceText(filler, ' ') +
                                  "[Line " + session.NodeText + "]";
  StatusBar().StatusLines[0][1] = "Security: ~S  Time : ~R     ~A              " +
                                  PadLeft(StripTrailing(LeftText(session.ProgramName, 20)), 20);
  StatusBar().StatusLines[1][0] = "BBS Name:   " + ProperCase(session.BbsName);
  StatusBar().StatusLines[1][1] = "Sysop Name: " + ProperCase(session.SysopName);
}

// Changes only the stored texts and the page number; a bar already on the screen stays until the
// next paint.
void ClearStatusLines() {
  for (StatusPageLines& page : StatusBar().StatusLines) {
    for (auto& line : page) line.clear();
  }
  StatusBar().StatusPage = 1;
}

}  // namespace kit
