// The door's status-bar pages, the not-found screen and the closing screen, played
// against a scripted caller.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "door/door_screen.h"
#include "door/main_flow.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "kit/remote_console_fixture.h"
#include "support/screen_rows.h"

namespace {

using namespace doorscreen;

// The fixture adds no set-up of its own, so each test fills in the kit::Session() fields its
// screen needs before it calls into the door.
class MainFlow : public consolescript::ScriptedSession {};

TEST_F(MainFlow, StatusPagesOfTheDoor) {
  kit::DoorSession& s = kit::Session();
  s.UserName = "John Smith";
  s.SecurityLevel = 65535;
  s.TimeLeft = 42;
  s.AnsiGraphics = true;
  // Text is planted in this slot first, so the check after FillStatusLines() proves that the door
  // overwrites the kit's line. The first index counts from zero: [1] is page 2.
  kit::StatusBar().StatusLines[1][0] = "BBS Name:   kit's page 2";
  door::FillStatusLines();
  EXPECT_EQ(kit::StatusBar().StatusLines[1][0], "Name : John Smith");
  // A five-digit security level makes the line 79 characters: the bar keeps 78.
  EXPECT_EQ(kit::StatusBar().StatusLines[1][1],
            "Security : 65535    Time : 42      [ANSI]                           [F9 = Help");
  EXPECT_EQ(kit::StatusBar().StatusLines[7][0],
            "                           KIVO(tm) Dozadodar Uradivi");
  EXPECT_EQ(kit::StatusBar().StatusLines[8][0],
            "F1 - F3 General User Info     F8 = Program Info        F9 = StatusBar Help ");
  EXPECT_EQ(kit::StatusBar().StatusLines[8][1],
            "                                                      F10 = Turn Off StatusBar");

  // A second fill must replace the first one's text. Security 10 has three digits fewer than
  // 65535, so the line drops from 79 to 76 characters and its closing bracket fits. The [ASCII]
  // label is one character longer than [ANSI] and the gap after it one space shorter, so the label
  // does not move the F9 hint. A negative TimeLeft is shown with its sign.
  s.AnsiGraphics = false;
  s.SecurityLevel = 10;
  s.TimeLeft = -3;
  door::FillStatusLines();
  EXPECT_EQ(kit::StatusBar().StatusLines[1][1],
            "Security : 10    Time : -3      [ASCII]                          [F9 = Help]");
}

// An ASCII caller gets the ANSI caller's bytes without the colour sequences.
std::string WithoutColours(std::string wire) {
  // Each round cuts from an ESC through the next 'm': with "\x1b[0;0;34;40m" at offset 0 the 'm'
  // is at 11, so 12 bytes go. The text passed in must hold only colour sequences, because one
  // ending in another letter would take the text after it along.
  for (std::size_t at; (at = wire.find('\x1b')) != std::string::npos;) {
    wire.erase(at, wire.find('m', at) + 1 - at);
  }
  return wire;
}

TEST_F(MainFlow, NotFoundScreenWaitsForAKey) {
  kit::Session().BbsName = "DEMO BBS";
  kit::Session().StatusBarOn = true;
  const std::string screen =
      Blanks(5) + Indent(15) + Line(kBlinkingLightRed, "User Not Found!") + Blanks(3) +
      CentredLine(kLightGreen, "You were not found in the KIVO[tm] userfile.") +
      CentredLine(kLightGreen, "Dozadodar Uradivi is dependant upon this account.") + Blanks(1) +
      CentredLine(kLightBlue, "Please enter KIVO[tm] and create an account.") + Blanks(3) +
      Prompt(kYellow, "Press any key to return to DEMO BBS");
  for (const bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "ASCII");
    // Both passes compare the whole of SentText(), so each needs a fresh start, and the session
    // fields are filled in again after Restart().
    Restart();
    kit::Session().BbsName = "DEMO BBS";
    kit::Session().StatusBarOn = true;
    kit::Session().AnsiGraphics = ansi;
    // The key is queued before the call because UserNotFound() waits for it before returning.
    Caller("x");
    door::UserNotFound();
    EXPECT_EQ(Visible(SentText()), Visible(ansi ? screen : WithoutColours(screen)));
    EXPECT_TRUE(fossil_.Script().received.empty());  // one key taken

    // The sysop's cells carry the colours either way; the prompt's row is erased.
    using Runs = std::vector<testsupport::CellRun>;
    // Integer division sets the margin: "User Not Found!" has 15 characters, so 40 - 7 leaves 33
    // spaces and the text starts in column 34.
    const auto centred = [](uint8_t attribute, const std::string& text) {
      return Runs{{0x00, std::string(static_cast<std::size_t>(40 - text.size() / 2), ' ')},
                  {attribute, text}};
    };
    // Index 0 is screen row 1, and an entry left untouched expects a blank row. Five blank lines
    // put the title in row 6, three more lead to rows 10 and 11, one to row 13, and three to the
    // prompt in row 17.
    std::vector<Runs> rows(23);
    rows[5] = centred(0x8C, "User Not Found!");
    rows[9] = centred(0x0A, "You were not found in the KIVO[tm] userfile.");
    rows[10] = centred(0x0A, "Dozadodar Uradivi is dependant upon this account.");
    rows[12] = centred(0x09, "Please enter KIVO[tm] and create an account.");
    // The prompt "Press any key to return to DEMO BBS" is 35 characters long, so a different
    // BbsName would change this count. The spaces left behind keep the prompt's colour.
    rows[16] = {{0x0E, std::string(35, ' ')}};
    for (int row = 1; row <= 23; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(testsupport::ScreenRuns(row), rows[static_cast<std::size_t>(row - 1)]);
    }
  }
}

TEST_F(MainFlow, ClosingMarksUseColoursOneToFourteenAndTakeFiveSeconds) {
  kit::Session().AnsiGraphics = true;
  kit::Session().BbsName = "DEMO BBS";
  kit::Session().StatusBarOn = true;
  const uint64_t start = NowMs();
  EXPECT_EQ(consolescript::EndCode([] { door::ClosingScreen(); }), 0);
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(NowMs() - start, 5000u);
  const std::string head = kClear + Blanks(5) +
                           CentredLine(kLightRed, "KIVO Dozadodar Uradivi by PLUVEX! Tramwick") +
                           Blanks(1) + CentredText(kLightCyan, "Returning you to DEMO BBS");
  const std::string& sent = SentText();
  // The search for the marks starts where head ends, so a wrong head has to stop the test here.
  ASSERT_EQ(Visible(sent.substr(0, head.size())), Visible(head));
  // Five marks on that line, each a colour from 1 to 14 on black, a space and
  // character 254; then a blank line.
  const std::set<std::string> colours = {"\x1b[0;0;34;40m", "\x1b[0;0;32;40m",
                                         "\x1b[0;0;36;40m", "\x1b[0;0;31;40m",
                                         "\x1b[0;0;35;40m", "\x1b[0;0;33;40m",
                                         "\x1b[0;0;37;40m", "\x1b[0;1;30;40m",
                                         kLightBlue,        kLightGreen,
                                         kLightCyan,        kLightRed,
                                         "\x1b[0;1;35;40m", kYellow};
  std::size_t at = head.size();
  for (int mark = 1; mark <= 5; ++mark) {
    SCOPED_TRACE(mark);
    // The bytes between the cursor and the next glyph must be exactly one sequence from the set,
    // so stray text or a doubled colour fails. Two marks may share a colour.
    const std::size_t glyph = sent.find(" \xFE", at);
    ASSERT_NE(glyph, std::string::npos);
    EXPECT_EQ(colours.count(sent.substr(at, glyph - at)), 1u) << Visible(sent.substr(at));
    at = glyph + 2;
  }
  // A sixth mark, or text after the fifth, would show up in this remainder.
  EXPECT_EQ(Visible(sent.substr(at)), Visible(Blanks(1)));
  int shown = 0;
  // Row 8 follows from head: five blank lines, the title in row 6, a blank row 7, then the
  // "Returning you" line that the marks continue. The attribute is tested as a whole byte, so 1 to
  // 14 also rules out a coloured background, which would make it 16 or more.
  for (int column = 1; column <= 80; ++column) {
    if (remoteconsole::CellChar(column, 8) != 0xFE) continue;
    ++shown;
    const uint8_t attribute = remoteconsole::CellAttr(column, 8);
    EXPECT_TRUE(attribute >= 1 && attribute <= 14) << column;
  }
  EXPECT_EQ(shown, 5);
}

}  // namespace

// A door in local mode goes on while anyone could see it: the local screen on a
// terminal, someone at its standard input, or a published sysop console.
TEST(LocalAudience, OnlyADoorNobodyCanSeeServesNoOne) {
  struct Row {
    door::LocalAudience audience;
    bool servesNoOne;
  };
  // The rows try no flag, each flag alone and all three together, so one flag that is ignored
  // makes its own row fail.
  const Row rows[] = {
      {{false, false, false}, true}, {{true, false, false}, false}, {{false, true, false}, false},
      {{false, false, true}, false}, {{true, true, true}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.audience.screenShown << row.audience.inputTerminal
                                    << row.audience.consolePublished);
    EXPECT_EQ(door::ServesNoOne(row.audience), row.servesNoOne);
  }
}

// The sysop's line names the drop file that said local mode, and what to set.
TEST(LocalAudience, TheReasonNamesTheDropFileAndWhatToSet) {
  struct Row {
    bool door32;
    bool doorSys;
    bool forceDorinfo1;
    const char* node;
    const char* start;
  };
  // The last two rows share node "3" and differ only in forceDorinfo1: the flag gives DORINFO1.DEF
  // whatever the node, and without it the node number goes into the name.
  const Row rows[] = {
      {true, false, false, "1", "DOOR32.SYS says local mode (comm type 0 on line 1)"},
      {false, true, false, "1", "DOOR.SYS says local mode (port COM0)"},
      {false, false, true, "3", "DORINFO1.DEF says local mode (COM0 on line 4)"},
      {false, false, false, "3", "DORINFO3.DEF says local mode (COM0 on line 4)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    kit::DoorSession session;
    session.UseDoor32Sys = row.door32;
    session.UseDoorSys = row.doorSys;
    session.ForceDorinfo1 = row.forceDorinfo1;
    session.DorinfoNode = row.node;
    const std::string text = door::NoOneToServeText(session);
    // With position 0, rfind can match only at the very start, so this is a prefix test. The rest
    // is checked by fragments, which leaves the wording between them free to change.
    EXPECT_EQ(text.rfind(row.start, 0), 0u) << text;
    EXPECT_NE(text.find("standard input is not a terminal"), std::string::npos) << text;
    EXPECT_NE(text.find("set VDOS_COM1 (or /COM1="), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);  // one line
  }
}
