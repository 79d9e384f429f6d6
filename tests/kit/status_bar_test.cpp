// The status bar as the sysop sees it on rows 24-25: tokens replaced in the painted
// copy, the kit's pages, page 3 rebuilt, hiding with page 10, the cursor kept out of
// the bar, and nothing of it ever sent to the caller.
#include <gtest/gtest.h>

#include <string>

#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "platform/console/console.h"
#include "remote_console_fixture.h"

namespace {

using remoteconsole::CellAttr;
using remoteconsole::RowText;
namespace console = platform::console;

class StatusBarTest : public remoteconsole::RemoteConsoleTest {
 protected:
  void SetUp() override {
    // The base class resets the kit and sets its own session values, so the values of this fixture
    // must come afterwards.
    RemoteConsoleTest::SetUp();
    kit::Session().BaudText = "2400 BAUD,N,8,1";
    kit::Session().SecurityLevel = 100;
    kit::Session().TimeLeft = 60;
  }
  // The painted row from column 2, blanks on the right removed.
  static std::string Painted(int row) {
    std::string text = RowText(row, 2, 79);
    // For a blank row the search returns npos, and npos + 1 wraps to 0, so the result is an empty
    // string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // Pages count from 1 and the stored lines from 0, so index 3 is page 4. Page 3 would not do
  // here, since a repaint rebuilds its lines.
  void PaintLine(const std::string& line) {
    kit::StatusBar().StatusLines[3][0] = line;
    kit::StatusBar().StatusPage = 4;
    kit::DrawStatusBar();
  }
};

// Many of the lines end in a bar character. It marks where the padding of a replaced token stops,
// which Painted would otherwise trim away with the blanks on the right.
struct TokenRow {
  const char* name;
  const char* baud;
  bool ansi;
  const char* line;
  const char* painted;
};

// Each known token is filled up to a fixed width so that the text behind it keeps its column: ten
// for ~B, eight for ~R, five for ~S and six for ~A, which stays blank without ANSI. For an unknown
// token just the tilde becomes a question mark and reading goes on with the next character, so
// "~~S" gives "?100".
TEST_F(StatusBarTest, TokensAreReplacedInThePaintedCopy) {
  const TokenRow rows[] = {
      {"baud of four digits", "2400 BAUD,N,8,1", false, "~B|", "2400 Bps  |"},
      {"baud of five digits", "14400 BAUD,N,8,1", false, "~B|", "14400 Bps |"},
      {"baud cut to 10", "1234567890 BAUD", false, "~B|", "1234567890|"},
      {"baud text in proper case", "LOCAL", false, "~B|", "Local Bps |"},
      {"time left", "2400", false, "~R|", "60 Min  |"},
      {"security", "2400", false, "~S|", "100  |"},
      {"ANSI", "2400", true, "~A|", "[ANSI]|"},
      {"no ANSI", "2400", false, "~A|", "      |"},
      {"clock", "2400", false, "at ~C", "at 12:00"},
      {"unknown token", "2400", false, "a~Xb", "a?Xb"},
      {"lower case is unknown", "2400", false, "~r", "?r"},
      {"lone tilde at the end", "2400", false, "end~", "end?"},
      {"tilde before a token", "2400", false, "~~S", "?100"},
      {"two tokens", "2400", false, "~S~S|", "100  100  |"},
  };
  for (const TokenRow& row : rows) {
    SCOPED_TRACE(row.name);
    kit::Session().BaudText = row.baud;
    kit::Session().AnsiGraphics = row.ansi;
    PaintLine(row.line);
    EXPECT_EQ(Painted(24), row.painted);
    EXPECT_EQ(kit::StatusBar().StatusLines[3][0], row.line);  // the stored page keeps its tokens
  }
}

TEST_F(StatusBarTest, BarIsBlackOnLightGreyAndALongReplacementIsCutAt78) {
  kit::Session().SecurityLevel = 65535;
  // 76 letters and the token make 78 characters, but the five digits of 65535 stretch the line to
  // 81. The cut at 78 leaves "65", and columns 1 and 80 stay blank.
  PaintLine(std::string(76, 'x') + "~S");
  EXPECT_EQ(RowText(24, 2, 78), std::string(76, 'x') + "65");
  EXPECT_EQ(RowText(24, 80, 1), " ");
  EXPECT_EQ(RowText(24, 1, 1), " ");
  for (int column : {1, 2, 79, 80}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(CellAttr(column, 24), 0x70);
    EXPECT_EQ(CellAttr(column, 25), 0x70);
  }
}

// Name and city together have 30 + 25 = 55 characters, more than the 50 up to which blanks are
// added, so the node text follows ~B directly.
TEST_F(StatusBarTest, PageOneForLongNameAndCityHasNoFiller) {
  kit::DoorSession& session = kit::Session();
  session.UserName = "ABCDEFGHI JKLMNOPQR STUVWXYZAB";  // 30 characters
  session.Location = "SPRINGFIELD HEIGHTS EASTX";       // 25 characters
  session.NodeText = "001";
  kit::FillKitStatusPages();
  EXPECT_EQ(kit::StatusBar().StatusLines[0][0],
            "Abcdefghi Jklmnopqr Stuvwxyzab of Springfield Heights Eastx at ~B[Line 001]");

  // 30 for the name, 4 for " of ", 41 for the city and 3 for " at" make exactly 78. The stored
  // line is cut there, which drops the baud token and the node text.
  session.Location = "A VERY LONG CITY NAME THAT GOES ON AND ON";  // 41 characters
  kit::FillKitStatusPages();
  EXPECT_EQ(kit::StatusBar().StatusLines[0][0],
            "Abcdefghi Jklmnopqr Stuvwxyzab of A Very Long City Name That Goes On And On at");
  EXPECT_EQ(kit::StatusBar().StatusLines[0][0].size(), 78u);
}

// The names have 3 + 4 = 7 characters, so 50 - 7 = 43 blanks follow the baud token and push the
// node text to the right.
TEST_F(StatusBarTest, PageOneFillsShortNamesUpTo50) {
  kit::Session().UserName = "BOB";
  kit::Session().Location = "HERE";
  kit::Session().NodeText = "2";
  kit::FillKitStatusPages();
  EXPECT_EQ(kit::StatusBar().StatusLines[0][0],
            "Bob of Here at ~B" + std::string(43, ' ') + "[Line 2]");
}

// The program name loses its trailing blanks and is set to the right in 20 columns: "ANSDOOR 1.0"
// has 11 characters and gets 9 blanks in front. An empty name leaves all 20 blank.
TEST_F(StatusBarTest, PageOneLineTwoEndsInTheProgramNameOrTwentyBlanks) {
  const std::string start = "Security: ~S  Time : ~R     ~A              ";
  kit::FillKitStatusPages();
  EXPECT_EQ(kit::StatusBar().StatusLines[0][1], start + std::string(20, ' '));
  kit::Session().ProgramName = "ANSDOOR 1.0   ";
  kit::FillKitStatusPages();
  EXPECT_EQ(kit::StatusBar().StatusLines[0][1], start + std::string(9, ' ') + "ANSDOOR 1.0");
}

TEST_F(StatusBarTest, PageTwoNamesTheBbsAndTheSysop) {
  kit::Session().BbsName = "THE CELLAR";
  kit::Session().SysopName = "ANNA SYSOP";
  kit::FillKitStatusPages();
  EXPECT_EQ(kit::StatusBar().StatusLines[1][0], "BBS Name:   The Cellar");
  EXPECT_EQ(kit::StatusBar().StatusLines[1][1], "Sysop Name: Anna Sysop");
}

// FillKitStatusPages is not called here; DrawStatusBar itself builds the lines from the session.
// The start time loses its seconds, and the stored line keeps ~C and ~R, which are replaced in the
// painted copy.
TEST_F(StatusBarTest, PageThreeIsRebuiltOnEveryRepaint) {
  kit::DoorSession& session = kit::Session();
  session.StartDate = "12-22-26";
  session.StartTime = "11:58:30";
  session.FlagsText = {"X-------", "--------", "-X------", "-------X"};
  kit::StatusBar().StatusPage = 3;
  kit::DrawStatusBar();
  EXPECT_EQ(kit::StatusBar().StatusLines[2][0],
            "Program started on: 12-22-26 at 11:58   Current Time : ~C   ~R Left");
  EXPECT_EQ(Painted(24),
            "Program started on: 12-22-26 at 11:58   Current Time : 12:00   60 Min   Left");
  EXPECT_EQ(Painted(25),
            "Flags:  A:[X-------]  B:[--------]  C:[-X------]  D:[-------X]   [Snoop ON]");

  kit::Output().SnoopOn = false;
  // Without exit information the flags are painted as eight blanks each, although FlagsText still
  // holds values. The brackets keep their columns.
  session.ReadExitInfo = false;
  session.TimeLeft = 7;
  kit::DrawStatusBar();
  EXPECT_EQ(Painted(24),
            "Program started on: 12-22-26 at 11:58   Current Time : 12:00   7 Min    Left");
  EXPECT_EQ(Painted(25),
            "Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]   [Snoop OFF]");
}

TEST_F(StatusBarTest, PageTenHidesTheBarAndClearsItsRows) {
  kit::StatusBar().StatusLines[0][0] = "line one";
  kit::StatusBar().StatusLines[0][1] = "line two";
  kit::SelectStatusPage(1);
  EXPECT_TRUE(kit::Session().StatusBarOn);
  EXPECT_EQ(Painted(24), "line one");
  console::MoveCursor(4, 9);
  // Background 1 in the high four bits and text colour 14 in the low four give the attribute 0x1E
  // expected in the cleared rows.
  console::SetTextColour(14);
  console::SetBackground(1);
  kit::SelectStatusPage(10);
  EXPECT_FALSE(kit::Session().StatusBarOn);
  EXPECT_EQ(kit::StatusBar().StatusPage, 10);
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_EQ(CellAttr(1, 24), 0x1E);  // the current local colour
  EXPECT_EQ(CellAttr(80, 25), 0x1E);
  EXPECT_EQ(console::CursorColumn(), 4);
  EXPECT_EQ(console::CursorRow(), 9);

  // Alt-D paints once more without switching the bar on.
  kit::DrawStatusBar();
  EXPECT_FALSE(kit::Session().StatusBarOn);
  EXPECT_EQ(CellAttr(1, 24), 0x70);

  // Hiding the bar clears the screen rows but not the stored lines, so choosing page 1 again
  // brings back both texts.
  kit::SelectStatusPage(1);
  EXPECT_TRUE(kit::Session().StatusBarOn);
  EXPECT_EQ(Painted(25), "line two");
}

// The cursor is on row 25, inside the bar. The output moves up by one row, from 23 to 22, which
// leaves row 23 empty for the next output. The cursor goes to that row and keeps its column.
TEST_F(StatusBarTest, RepaintWithTheCursorInTheBarScrollsTheOutputFirst) {
  console::MoveCursor(1, 23);
  console::Write("last output");
  console::MoveCursor(7, 25);
  kit::StatusBar().StatusLines[0][0] = "bar";
  kit::DrawStatusBar();
  EXPECT_EQ(RowText(22, 1, 11), "last output");
  EXPECT_EQ(RowText(23, 1, 11), std::string(11, ' '));
  EXPECT_EQ(Painted(24), "bar");
  // The cursor stays above the bar, where the next output goes.
  EXPECT_EQ(console::CursorColumn(), 7);
  EXPECT_EQ(console::CursorRow(), 23);
}

// With the cursor above the bar there is nothing to scroll, and painting must put it back exactly.
TEST_F(StatusBarTest, ThePaintLeavesTheCursorWhereItWas) {
  console::MoveCursor(33, 12);
  kit::DrawStatusBar();
  EXPECT_EQ(console::CursorColumn(), 33);
  EXPECT_EQ(console::CursorRow(), 12);
}

// Pages count from 1, so page 0 has no stored lines, and neither has 200. The number has to be
// checked before it is used as an index, and the text of page 1 must not appear instead.
TEST_F(StatusBarTest, APageNumberOutsideTheBarPaintsEmptyLines) {
  kit::StatusBar().StatusLines[0][0] = "page one";
  kit::StatusBar().StatusPage = 0;
  kit::DrawStatusBar();
  EXPECT_EQ(Painted(24), "");
  kit::StatusBar().StatusPage = 200;
  kit::DrawStatusBar();
  EXPECT_EQ(Painted(24), "");
}

TEST_F(StatusBarTest, TheCallerNeverReceivesTheBar) {
  kit::Session().AnsiGraphics = true;
  kit::Session().UserName = "SOME CALLER";
  kit::FillKitStatusPages();
  // The run passes through painting, rebuilding page 3 and hiding, and ends on page 1 so that the
  // bar is on while the text is displayed.
  for (uint8_t page : {1, 2, 3, 10, 1}) kit::SelectStatusPage(page);
  kit::DrawStatusBar();
  kit::DisplayCrLf(0, 7, 0, "text");
  // The exact match leaves no room for bytes of the bar or its cursor moves. What remains is the
  // line itself: its colour sequence, the text, a change to black on black around the CR LF, and
  // the colour again.
  EXPECT_EQ(Wire(), "\x1B[0;0;37;40mtext\x1B[0;0;30;40m\r\n\x1B[0;0;37;40m");
  EXPECT_EQ(fossil_.Count(0x0B), 2);  // the CR LF of the line end
}

// The last page is filled because a loop that stopped early would miss it. The page number also
// has to return from 5 to 1.
TEST_F(StatusBarTest, ClearStatusLinesEmptiesEveryPage) {
  kit::StatusBar().StatusLines[9][1] = "x";
  kit::StatusBar().StatusPage = 5;
  kit::ClearStatusLines();
  for (const auto& page : kit::StatusBar().StatusLines) {
    EXPECT_TRUE(page[0].empty());
    EXPECT_TRUE(page[1].empty());
  }
  EXPECT_EQ(kit::StatusBar().StatusPage, 1);
}

}  // namespace
