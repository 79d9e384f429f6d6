// The output pipeline as the caller's line and the sysop's screen see it: colour
// sequences, Display and its line ends, inline colour codes, escape sequences executed
// locally, the status bar's rows kept free, local mode and clearing the screen.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "platform/console/console.h"
#include "remote_console_fixture.h"

namespace {

using remoteconsole::CellAttr;
using remoteconsole::CellChar;
using remoteconsole::RowText;
namespace console = platform::console;

constexpr std::string_view kEsc = "\x1B";

class OutputTest : public remoteconsole::RemoteConsoleTest {
 protected:
  void Ansi(bool on) { kit::Session().AnsiGraphics = on; }
};

struct ColourRow {
  const char* name;
  // PC colour numbers, not ANSI digits: red is 4 here but 1 in the sequence.
  uint8_t background, foreground, blink;
  const char* sequence;  // after ESC
};

// A foreground above 7 becomes bold plus its low three bits: 14 is 8 + 6, and PC 6 is ANSI 3,
// giving 1;33. The background keeps only its low three bits, so 12 becomes 4, sent as 41. Without
// blink the sequence starts with 0 and then the bold digit; with blink the bold digit comes first,
// followed by 5. Only the value 1 means blink.
constexpr ColourRow kColourRows[] = {
    {"light grey", 0, 7, 0, "[0;0;37;40m"},
    {"yellow is bold brown", 0, 14, 0, "[0;1;33;40m"},
    {"black", 0, 0, 0, "[0;0;30;40m"},
    {"white on blinking blue starts with the bold digit", 1, 15, 1, "[1;5;37;44m"},
    {"blinking light grey", 0, 7, 1, "[0;5;37;40m"},
    {"dark grey is bold black", 0, 8, 0, "[0;1;30;40m"},
    {"background 12 reads as red", 12, 7, 0, "[0;0;37;41m"},
    {"background 4 is red", 4, 7, 0, "[0;0;37;41m"},
    {"blue and red swap", 1, 4, 0, "[0;0;31;44m"},
    {"cyan and brown swap", 6, 3, 0, "[0;0;36;43m"},
    {"blink 2 is off", 0, 7, 2, "[0;0;37;40m"},
};

TEST_F(OutputTest, SetColourSendsTheSequenceToAnAnsiCaller) {
  Ansi(true);
  for (const ColourRow& row : kColourRows) {
    SCOPED_TRACE(row.name);
    // Emptied for each row, so Wire() holds nothing but this row's sequence.
    fossil_.ClearSent();
    const std::string expected = std::string(kEsc) + row.sequence;
    EXPECT_EQ(kit::ColourSequence(row.background, row.foreground, row.blink), expected);
    kit::SetColour(row.background, row.foreground, row.blink);
    EXPECT_EQ(Wire(), expected);
  }
}

TEST_F(OutputTest, SetColourOutsideAnsiModeColoursOnlyTheLocalScreen) {
  Ansi(false);
  kit::SetColour(1, 14, 0);
  EXPECT_EQ(Wire(), "");
  // Blue background 1 in the high half and yellow 14 in the low half make 0x1E.
  EXPECT_EQ(console::TextAttribute(), 0x1E);
  // Unmasked, 12 would give 0xC7 and set the blink bit of the attribute.
  kit::SetColour(12, 7, 0);  // background 12 is red, as 4
  EXPECT_EQ(console::TextAttribute(), 0x47);
}

struct DisplayRow {
  const char* name;
  bool ansi;
  std::string_view text;
  // Compared with "CrLf" exactly, after being cut to five characters: "CrLf and more" becomes
  // "CrLf " with a blank and so ends no line.
  std::string_view mode;
  std::string_view wire;
};

// An inline code is ctrl-K, a bracket, then background and foreground as hex digits: 1E is blue
// and yellow. Background 9 is 8 + 1, where the 8 means blink. An incomplete code is dropped. In
// ANSI mode a line end is sent in black on black, after which the text's colour is set again.
// Where a B follows \x0B the literal is split, as the B would otherwise be read as part of the hex
// escape.
const DisplayRow kDisplayRows[] = {
    {"empty text sends the colour only", true, "", "NoCrLf", "\x1B[0;0;37;40m"},
    {"inline code in ANSI mode", true, "AB\x0B[1ECD", "NoCrLf",
     "\x1B[0;0;37;40mAB\x1B[0;1;33;44mCD"},
    {"inline code outside ANSI mode is removed", false, "AB\x0B[1ECD", "NoCrLf", "ABCD"},
    {"inline blinking background", true, "\x0B[9Fx", "NoCrLf", "\x1B[0;0;37;40m\x1B[1;5;37;44mx"},
    {"two inline codes", true, "\x0B[0Aa\x0B[07b", "NoCrLf",
     "\x1B[0;0;37;40m\x1B[0;1;32;40ma\x1B[0;0;37;40mb"},
    {"lower-case digit counts as 0", true, "A\x0B[1eB", "NoCrLf",
     "\x1B[0;0;37;40mA\x1B[0;0;30;44mB"},
    {"code cut short after one digit", true, "AB\x0B[1", "NoCrLf", "\x1B[0;0;37;40mAB"},
    {"code cut short after the bracket", true, "AB\x0B[", "NoCrLf", "\x1B[0;0;37;40mAB"},
    {"ctrl-K without bracket stays", false,
     "A\x0B"
     "B",
     "NoCrLf",
     "A\x0B"
     "B"},
    {"CrLf ends the line", false, "x", "CrLf", "x\r\n"},
    {"NoCrLf does not", false, "x", "NoCrLf", "x"},
    {"letter case counts", false, "x", "crlf", "x"},
    {"upper case too", false, "x", "CRLF", "x"},
    {"a fifth character spoils it", false, "x", "CrLfX", "x"},
    {"only five characters are kept", false, "x", "CrLf and more", "x"},
    {"empty mode", false, "x", "", "x"},
    {"CrLf in ANSI mode goes through black", true, "Hello", "CrLf",
     "\x1B[0;0;37;40mHello\x1B[0;0;30;40m\r\n\x1B[0;0;37;40m"},
};

TEST_F(OutputTest, DisplayReachesTheCallerByteForByte) {
  for (const DisplayRow& row : kDisplayRows) {
    SCOPED_TRACE(row.name);
    fossil_.ClearSent();
    Ansi(row.ansi);
    // All rows use light grey on black, hence the same first sequence in each ANSI row.
    kit::Display(row.text, row.mode, 0, 7, 0);
    EXPECT_EQ(Wire(), row.wire);
  }
}

TEST_F(OutputTest, DisplayCrLfHelloOnTheWire) {
  Ansi(true);
  kit::DisplayCrLf(0, 14, 0, "Hello");
  EXPECT_EQ(Wire(), "\x1B[0;1;33;40mHello\x1B[0;0;30;40m\r\n\x1B[0;1;33;40m");
  // The black used around the line end is not recorded; the current colours remain those of the
  // call.
  EXPECT_EQ(kit::Output().CurrentBackground, 0);
  EXPECT_EQ(kit::Output().CurrentForeground, 14);
  EXPECT_EQ(kit::Output().CurrentBlink, 0);
}

TEST_F(OutputTest, InlineCodeColoursTheLocalScreenButNotTheCurrentColours) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    // Puts the cursor back at the top left, so both passes write to the same four cells.
    console::ClearScreen();
    Ansi(ansi);
    kit::DisplayNoCrLf(0, 7, 0, "AB\x0B[1ECD");
    EXPECT_EQ(RowText(1, 1, 4), "ABCD");
    EXPECT_EQ(CellAttr(1, 1), 0x07);
    // Outside ANSI mode the code is gone before anything executes it.
    EXPECT_EQ(CellAttr(3, 1), ansi ? 0x1E : 0x07);
    EXPECT_EQ(kit::Output().CurrentForeground, 7);
    EXPECT_EQ(kit::Output().CurrentBackground, 0);
  }
}

// The sequence gives the row first, 5 and then 10, while CellChar takes the column first. After
// the B the cursor is one further on, in column 11.
TEST_F(OutputTest, CursorSequenceMovesTheLocalCursorAndReachesTheCallerUnchanged) {
  const std::string text = "A\x1B[5;10HB";
  kit::SendText(text);
  EXPECT_EQ(Wire(), text);
  EXPECT_EQ(CellChar(1, 1), 'A');
  EXPECT_EQ(CellChar(10, 5), 'B');
  EXPECT_EQ(console::CursorColumn(), 11);
  EXPECT_EQ(console::CursorRow(), 5);
}

TEST_F(OutputTest, SequenceWithoutKnownTerminatorSwallowsLocalCharacters) {
  // "z" ends no sequence the local screen knows, so "YZ" is taken as more of it and the cursor
  // stays right behind the X. The caller still gets every byte.
  const std::string open = "X\x1B[12zYZ";
  kit::SendText(open);
  EXPECT_EQ(Wire(), open);
  EXPECT_EQ(CellChar(1, 1), 'X');
  EXPECT_EQ(CellChar(2, 1), ' ');
  EXPECT_EQ(console::CursorColumn(), 2);
  // The open sequence was dropped: the next text starts outside it.
  kit::SendText("Q");
  EXPECT_EQ(CellChar(2, 1), 'Q');
  // A terminator further on ends the swallowed stretch ("s" saves the cursor).
  kit::SendText("\x1B[1zYZsW");
  // W lands directly after Q, and the blank in column 4 shows that neither Y nor Z was written.
  EXPECT_EQ(RowText(1, 1, 4), "XQW ");
}

TEST_F(OutputTest, ThirtyLinesWithTheStatusBarOnStayAboveIt) {
  kit::Session().StatusBarOn = true;
  kit::StatusBar().StatusLines[0][0] = "bar line one";
  kit::StatusBar().StatusLines[0][1] = "bar line two";
  kit::DrawStatusBar();
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    kit::DisplayCrLf(0, 7, 0, "line " + std::to_string(i));
    // Checked after every line, as the cursor must not stay on row 24 or 25 even for a moment
    // between two calls.
    ASSERT_LE(console::CursorRow(), 23);
  }
  EXPECT_EQ(RowText(22, 1, 7), "line 29");
  EXPECT_EQ(RowText(1, 1, 7), "line 8 ");
  EXPECT_EQ(RowText(24, 2, 12), "bar line one");
  EXPECT_EQ(RowText(25, 2, 12), "bar line two");
  EXPECT_EQ(Wire().find("bar line"), std::string::npos);
}

TEST_F(OutputTest, LocalModeSendsNothingAndStillEndsLocalLines) {
  kit::Session().LocalMode = true;
  kit::Session().AnsiGraphics = true;
  // Even with snoop off, a line end in local mode moves the cursor: from column 5 of row 3 to
  // column 1 of row 4.
  kit::Output().SnoopOn = false;
  console::MoveCursor(5, 3);
  kit::NewLine();
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 4);

  kit::Output().SnoopOn = true;
  kit::DisplayCrLf(0, 14, 0, "local");
  kit::BackspaceWith(' ');
  kit::SendText("more");
  kit::ClearScreen();
  // Stronger than an empty wire: the driver was not called at all, by any of the output routines
  // used above.
  EXPECT_EQ(fossil_.Calls().size(), 0u);
  EXPECT_EQ(Wire(), "");
}

TEST_F(OutputTest, SnoopOffKeepsTheLocalScreenButTheCallerGetsEverything) {
  kit::Output().SnoopOn = false;
  console::MoveCursor(5, 3);
  kit::DisplayCrLf(0, 7, 0, "hidden");
  // Snoop affects only the local side, where neither the text nor the line end moves the cursor
  // from column 5, row 3.
  EXPECT_EQ(Wire(), "hidden\r\n");
  EXPECT_EQ(console::CursorColumn(), 5);
  EXPECT_EQ(console::CursorRow(), 3);
  EXPECT_EQ(RowText(3, 1, 10), std::string(10, ' '));
}

TEST_F(OutputTest, BackspaceWithOverwritesTheCharacterLeftOfTheCursor) {
  kit::SendText("AB");
  // Drops the "AB" so that only the backspace sequence is compared: step back, overwrite B, step
  // back again. The cursor goes from column 3 to column 2.
  fossil_.ClearSent();
  kit::BackspaceWith('x');
  EXPECT_EQ(Wire(), "\bx\b");
  EXPECT_EQ(RowText(1, 1, 2), "Ax");
  EXPECT_EQ(console::CursorColumn(), 2);
}

TEST_F(OutputTest, LongTextIsWrittenInBlocksUntilTheDriverTookAll) {
  // The driver takes at most three bytes per call, so ten bytes need 3 + 3 + 3 + 1, four calls.
  // Text the driver did not take has to be offered again, or it would be lost.
  fossil_.Script().blockLimit = 3;
  kit::SendText("0123456789");
  EXPECT_EQ(Wire(), "0123456789");
  EXPECT_EQ(fossil_.Count(0x19), 4);
}

TEST_F(OutputTest, LocalDisplayNeverSendsTheTextToTheCaller) {
  Ansi(true);
  kit::LocalDisplayCrLf(0, 14, 0, "sysop only");
  // The colour sequence does go out to an ANSI caller; only the text and its line end stay local.
  EXPECT_EQ(Wire(), "\x1B[0;1;33;40m");
  EXPECT_EQ(RowText(1, 1, 10), "sysop only");
  EXPECT_EQ(CellAttr(1, 1), 0x0E);
  EXPECT_EQ(console::CursorRow(), 2);
  // Sysop notices do not count as the call's colours.
  EXPECT_EQ(kit::Output().CurrentForeground, 15);
}

TEST_F(OutputTest, ClearScreenWithoutTheBar) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    Ansi(ansi);
    fossil_.ClearSent();
    // Leaves text on the screen and a foreground of 14, which differs from the 15 that clearing
    // sets in ANSI mode; plain mode must keep the 14.
    kit::DisplayNoCrLf(1, 14, 0, "junk");
    fossil_.ClearSent();
    kit::ClearScreen();
    // An ANSI caller gets bright white on black before the clear, a plain one just a form feed.
    EXPECT_EQ(Wire(), ansi ? "\x1B[0;1;37;40m\x1B[2J" : "\f");
    EXPECT_EQ(CellChar(1, 1), ' ');
    EXPECT_EQ(console::CursorRow(), 1);
    EXPECT_EQ(console::CursorColumn(), 1);
    if (ansi) {
      EXPECT_EQ(kit::Output().CurrentForeground, 15);
      EXPECT_EQ(kit::Output().CurrentBackground, 0);
    } else {
      EXPECT_EQ(CellAttr(1, 1), 0x07);
      EXPECT_EQ(kit::Output().CurrentForeground, 14);
    }
  }
}

TEST_F(OutputTest, ClearScreenWithTheBarLeavesRows24And25) {
  Ansi(true);
  kit::Session().StatusBarOn = true;
  kit::StatusBar().StatusLines[0][0] = "top of bar";
  kit::DrawStatusBar();
  // Drawing the bar is followed by explicit cursor moves, so the texts fill the first and last
  // rows of the output region, 1 and 23.
  console::MoveCursor(1, 1);
  kit::DisplayNoCrLf(0, 7, 0, "first row");
  console::MoveCursor(1, 23);
  kit::DisplayNoCrLf(0, 7, 0, "last row");
  fossil_.ClearSent();
  kit::ClearScreen();
  // With the bar on, even an ANSI caller gets the form feed and no colour sequence.
  EXPECT_EQ(Wire(), "\f");
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  EXPECT_EQ(RowText(23), std::string(80, ' '));
  EXPECT_EQ(RowText(24, 2, 10), "top of bar");
  EXPECT_EQ(CellAttr(1, 24), 0x70);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
}

TEST_F(OutputTest, KeepAboveStatusBarScrollsTheOutputRegionOnly) {
  // The rows are written directly to the console, without the output pipeline, so the scroll seen
  // below comes from the one call being tested.
  console::MoveCursor(1, 23);
  console::Write("row 23");
  console::MoveCursor(1, 24);
  console::Write("bar");
  console::MoveCursor(7, 25);
  kit::KeepAboveStatusBar();
  EXPECT_EQ(RowText(22, 1, 6), "row 23");
  EXPECT_EQ(RowText(23, 1, 6), "      ");
  EXPECT_EQ(RowText(24, 1, 3), "bar");
  // The column is kept and only the row changes, from 25 to 23, with the region above the bar
  // scrolled up by one row.
  EXPECT_EQ(console::CursorColumn(), 7);
  EXPECT_EQ(console::CursorRow(), 23);
  // Above the bar nothing moves.
  kit::KeepAboveStatusBar();
  EXPECT_EQ(RowText(22, 1, 6), "row 23");
}

TEST_F(OutputTest, ResetOutputRestoresTheStartValues) {
  // An empty text is enough to set the current colours, and 3, 4 and 1 all differ from the start
  // values checked below.
  kit::DisplayNoCrLf(3, 4, 1, "");
  kit::Output().SnoopOn = false;
  kit::ResetOutput();
  EXPECT_EQ(kit::Output().CurrentBackground, 0);
  EXPECT_EQ(kit::Output().CurrentForeground, 15);
  EXPECT_EQ(kit::Output().CurrentBlink, 0);
  EXPECT_TRUE(kit::Output().SnoopOn);
}

}  // namespace
