// The sysop information screen: the cells it draws (read at the moment it waits), the
// baud digits, a long exit path running on, the BBS type written over itself, how long
// it stays and that it is gone afterwards and never reached the caller.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kit/session.h"
#include "kit/sysop_info.h"
#include "platform/memory/memory.h"
#include "remote_console_fixture.h"

namespace {

using remoteconsole::CellAttr;
using remoteconsole::CellChar;

// Each of the 80 by 25 cells takes two bytes, the character first and then its attribute: 4000
// bytes.
constexpr std::size_t kScreenBytes = 80 * 25 * 2;
using Screen = std::array<uint8_t, kScreenBytes>;

// The information screen is gone by the time ShowSysopInfoScreen returns, so the tests read a copy
// taken during its wait. Char, Attr, Text and ExpectText use that copy; CellChar and CellAttr read
// the live screen.
class SysopInfoTest : public remoteconsole::RemoteConsoleTest {
 protected:
  void SetUp() override {
    RemoteConsoleTest::SetUp();
    kit::DoorSession& s = kit::Session();
    s.UserName = "JANE CALLER";
    s.Location = "SMALLTOWN";
    s.BaudText = "2400 BAUD,N,8,1";
    s.SecurityLevel = 50;
    s.TimeLeft = 42;
    s.FlagsText = {"X-------", "-X------", "--X-----", "---X----"};
    s.ExitPath = "C:\\BBS\\";
    s.StartTime = "12:00:00";
    s.StartDate = "12-22-26";
    s.DorinfoNode = "3";
    // The screen as it stands while the sysop looks at it: at the 500 ms wait.
    clock_.onDelay = [this](uint32_t ms) {
      // The hook runs before the virtual time moves, while the screen is complete. Only the first
      // such wait is copied, so a test that shows the screen again must clear shown_ first, or it
      // reads the old picture.
      if (ms == 500 && !shown_) {
        std::memcpy(screen_.data(), platform::memory::At(0xB800, 0), kScreenBytes);
        shown_ = true;
      }
    };
  }

  // Column 6 of row 2 is cell 80 + 5 = 85, so its character is byte 170 and its attribute byte
  // 171.
  uint8_t Char(int column, int row) const { return screen_[((row - 1) * 80 + column - 1) * 2]; }
  uint8_t Attr(int column, int row) const { return screen_[((row - 1) * 80 + column - 1) * 2 + 1]; }
  std::string Text(int column, int row, std::size_t count) const {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      // Cells are counted straight on, so a text that passes column 80 continues at column 1 of
      // the next row, as it does on the screen.
      const int at = (row - 1) * 80 + column - 1 + static_cast<int>(i);
      text.push_back(static_cast<char>(screen_[at * 2]));
    }
    return text;
  }
  // Writes text at column, row in attribute, as the screen should show it.
  void ExpectText(int column, int row, const std::string& text, uint8_t attribute) const {
    SCOPED_TRACE(text);
    EXPECT_EQ(Text(column, row, text.size()), text);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int at = (row - 1) * 80 + column - 1 + static_cast<int>(i);
      EXPECT_EQ(screen_[at * 2 + 1], attribute) << "at offset " << i;
    }
  }

  Screen screen_{};
  bool shown_ = false;
};

constexpr uint8_t kWhite = 0x0F, kRed = 0x0C, kYellow = 0x0E, kGreen = 0x02;

TEST_F(SysopInfoTest, TheScreenShowsEveryItemAtItsPlace) {
  kit::ShowSysopInfoScreen();
  // Without the wait the copy would be all zeros and each check below would fail with a misleading
  // message.
  ASSERT_TRUE(shown_);
  // The double-line box from (1,2) to (79,14).
  EXPECT_EQ(Char(1, 2), 0xC9);
  EXPECT_EQ(Char(79, 2), 0xBB);
  EXPECT_EQ(Char(1, 14), 0xC8);
  EXPECT_EQ(Char(79, 14), 0xBC);
  EXPECT_EQ(Char(1, 8), 0xBA);
  EXPECT_EQ(Attr(1, 2), kWhite);
  EXPECT_EQ(Char(80, 2), ' ');
  EXPECT_EQ(Char(1, 1), ' ');

  // The title is set into the top border: its 12 characters fill columns 6 to 17, between two
  // border pieces that close the line on either side.
  ExpectText(5, 2, "\xB9", kWhite);
  ExpectText(6, 2, " Brovek 4.1 ", kRed);
  ExpectText(18, 2, "\xCC", kWhite);

  const char* leftLabels[] = {"User:",    "Location:", "Baud:",    "Security:", "Time:",
                              "A-Flags:", "B-Flags:",  "C-Flags:", "D-Flags:"};
  const char* leftValues[] = {"JANE CALLER", "SMALLTOWN", "2400",     "50",      "42",
                              "X-------",    "-X------",  "--X-----", "---X----"};
  const char* rightLabels[] = {
      "BBS Type:",  "Buffers:",    "Sysop Keys:", "User Keys:", "Local Mode:",
      "Exit Path:", "Start Time:", "Start Date:", "Node:"};
  const char* rightValues[] = {"",          "OFF",      "OFF",      "OFF", "OFF",
                               "C:\\BBS\\", "12:00:00", "12-22-26", "3"};
  // Nine rows, 4 to 12, each hold a label and value at columns 3 and 13 and another pair at 42 and
  // 54.
  for (int i = 0; i < 9; ++i) {
    const int row = 4 + i;
    ExpectText(3, row, leftLabels[i], kYellow);
    ExpectText(13, row, leftValues[i], kGreen);
    ExpectText(42, row, rightLabels[i], kYellow);
    ExpectText(54, row, rightValues[i], kGreen);
  }
  // The BBS type row stays empty when no BBS type is known.
  EXPECT_EQ(Text(54, 4, 18), std::string(18, ' '));
}

TEST_F(SysopInfoTest, SwitchesShowOnWhenSet) {
  kit::DoorSession& s = kit::Session();
  s.OutBuffOn = true;
  s.UserKeys = true;
  s.LocalMode = true;
  kit::ShowSysopInfoScreen();
  ExpectText(54, 5, "ON", kGreen);
  // ON is a character shorter than OFF, so the cell after it must be blank and not a leftover F.
  EXPECT_EQ(Char(56, 5), ' ');
  EXPECT_EQ(Text(54, 6, 3), "OFF");
  ExpectText(54, 7, "ON", kGreen);
  EXPECT_EQ(Char(56, 7), ' ');
  ExpectText(54, 8, "ON", kGreen);
  EXPECT_EQ(Char(56, 8), ' ');
}

TEST_F(SysopInfoTest, BaudShowsTheDigitsBeforeTheFirstBlankAtMostSix) {
  struct Row {
    const char* baud;
    const char* shown;
  };
  // Without a blank nothing is shown, so 9600 alone gives an empty field, and a blank in front
  // leaves no digits before it. Ten cells are compared to show that the rest of the field is empty
  // as well.
  for (const Row& row : {Row{"14400 BAUD,N,8,1", "14400     "}, Row{"9600", "          "},
                         Row{"1234567890 BAUD", "123456    "}, Row{" 2400", "          "}}) {
    SCOPED_TRACE(row.baud);
    shown_ = false;
    kit::Session().BaudText = row.baud;
    kit::ShowSysopInfoScreen();
    EXPECT_EQ(Text(13, 6, 10), row.shown);
  }
}

TEST_F(SysopInfoTest, ALongExitPathRunsOnIntoTheNextRow) {
  const std::string path = "C:\\" + std::string(70, 'P') + "\\";  // 74 characters
  kit::Session().ExitPath = path;
  kit::ShowSysopInfoScreen();
  // From column 54 to 80 there is room for 27 characters. The other 47 of the 74 run over row 10
  // from column 1, across the box's left side and the labels there, and stop before the start time
  // at column 54.
  EXPECT_EQ(Text(54, 9, 27), path.substr(0, 27));
  EXPECT_EQ(Text(1, 10, 47), path.substr(27));
  EXPECT_EQ(Attr(1, 10), kGreen);
  EXPECT_EQ(Text(54, 10, 8), "12:00:00");
}

TEST_F(SysopInfoTest, BbsTypesAreWrittenOneOverTheOther) {
  struct Row {
    const char* name;
    bool ra200, ra110, q275, q276;
    const char* shown;
  };
  // The last row shows the overwriting. "QuickBBS V2.76" has 14 characters and "RemoteAccess
  // V2.00" has 18, so the older text's last four, "2.00", stay behind it. This holds only while
  // the RemoteAccess text is written first.
  const Row rows[] = {
      {"RA 2.00", true, false, false, false, "RemoteAccess V2.00"},
      {"RA 1.10", false, true, false, false, "RemoteAccess V1.10"},
      {"QBBS 2.75", false, false, true, false, "QuickBBS V2.75    "},
      {"QBBS 2.76", false, false, false, true, "QuickBBS V2.76    "},
      {"RA 2.00 then QBBS 2.76", true, false, false, true, "QuickBBS V2.762.00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kit::DoorSession& s = kit::Session();
    // All four flags are set for each row, so none is carried over from the row before.
    s.Ra200Mode = row.ra200;
    s.Ra110Mode = row.ra110;
    s.Qbbs275Mode = row.q275;
    s.Qbbs276Mode = row.q276;
    shown_ = false;
    kit::ShowSysopInfoScreen();
    EXPECT_EQ(Text(54, 4, 18), row.shown);
  }
}

TEST_F(SysopInfoTest, StaysHalfASecondOrThreeAndAHalfInDebugMode) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "normal");
    // The clock collects waits for its whole life, so the first round's must go before the second
    // is compared.
    clock_.delays.clear();
    kit::Session().DebugMode = debug;
    kit::ShowSysopInfoScreen();
    const std::vector<uint32_t> expected =
        debug ? std::vector<uint32_t>{500, 3000} : std::vector<uint32_t>{500};
    EXPECT_EQ(clock_.delays, expected);
  }
}

TEST_F(SysopInfoTest, TheScreenIsClearedBeforeAndAfterAndTheCallerSeesNothing) {
  platform::console::Write("old text");
  // The copy then shows that the old text was wiped before drawing, and the live cells show that
  // the screen was wiped again afterwards.
  kit::ShowSysopInfoScreen();
  EXPECT_EQ(Text(1, 1, 8), std::string(8, ' '));
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(CellChar(column, row), ' ') << column << "," << row;
    }
  }
  // This cell held the red title, so the normal attribute here shows that the colours were cleared
  // along with the characters.
  EXPECT_EQ(CellAttr(6, 2), 0x07);
  EXPECT_EQ(Wire(), "");
  // An empty wire could still hide status or timing calls; this rules out a call to the driver of
  // whatever kind.
  EXPECT_TRUE(fossil_.Calls().empty());
}

}  // namespace
