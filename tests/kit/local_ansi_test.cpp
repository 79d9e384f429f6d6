// The local ANSI interpreter on the real console: colours and cursor after sequences.
#include "kit/local_ansi.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>

#include <string>

#include "local_ansi_feed.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/memory/memory.h"

namespace {

namespace console = platform::console;
using localansitest::FeedLocal;

class LocalAnsiTest : public ::testing::Test {
 protected:
  // Also called by hand for each row of the sequence table. The screen is cleared as well as the
  // state reset, so text from an earlier row cannot show through.
  void SetUp() override {
    console::ResetConsole();
    console::ClearScreen();
    kit::ResetKit();
  }

  // Column comes first, both counted from 1. A row is 160 bytes, so column 4 of row 5 has its
  // character at 4 * 160 + 3 * 2 = 646 and its attribute, read by AttrAt, at 647.
  static uint8_t CharAt(int column, int row) {
    return *platform::memory::At(0xB800, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2));
  }
  static uint8_t AttrAt(int column, int row) {
    return *platform::memory::At(0xB800,
                                 static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2 + 1));
  }
};

// One stream and the console state it must leave. ANSI and PC number their colours differently,
// red and blue trading places: "[0;36;43m" gives 63h, background 6 (brown) and foreground 3
// (cyan). Blink adds 80h and bold adds 8 to the foreground, so "[1;5;37;44m" is 80h + 10h + 0Fh =
// 9Fh.
struct AnsiCase {
  const char* name;
  const char* stream;  // as sent: ESC sequences and text
  uint8_t attribute;   // console attribute afterwards (blink 80h, background, foreground)
  // A move that would leave the screen is dropped whole, not cut short at the edge: "[2B" from row
  // 24 stays on 24. Most such rows first go somewhere other than 1,1, so that staying put differs
  // from homing.
  uint8_t column;
  uint8_t row;
};

// The console starts light grey on black (07h) at 1,1; the interpreter starts with
// foreground 0, bold and blink off, no saved position.
constexpr AnsiCase kCases[] = {
    {"[m resets", "\x1b[1;5;33;44m\x1b[m", 0x07, 1, 1},
    {"[0m resets", "\x1b[1;5;33;44m\x1b[0m", 0x07, 1, 1},
    {"[0m then [1m clears bold for later colours", "\x1b[1m\x1b[0m\x1b[32m", 0x02, 1, 1},
    {"[1m after light grey gives white", "\x1b[0m\x1b[1m", 0x0F, 1, 1},
    {"[1m keeps the background", "\x1b[0;44m\x1b[1m", 0x1F, 1, 1},
    {"[1m from the start value gives dark grey", "\x1b[1m", 0x08, 1, 1},
    {"[5;44m blinks on blue", "\x1b[0m\x1b[5;44m", 0x97, 1, 1},
    {"[0;1;33;40m yellow", "\x1b[0;1;33;40m", 0x0E, 1, 1},
    {"[1;31m light red", "\x1b[0m\x1b[1;31m", 0x0C, 1, 1},
    {"colour before the 1 ends bright", "\x1b[0m\x1b[32;1m", 0x0A, 1, 1},
    {"[37m under bold stays white", "\x1b[0;1m\x1b[37m", 0x0F, 1, 1},
    {"SetColour blink form", "\x1b[1;5;37;44m", 0x9F, 1, 1},
    {"SetColour blink form without bold", "\x1b[0;5;37;40m", 0x87, 1, 1},
    {"colour table", "\x1b[0;36;43m", 0x63, 1, 1},
    {"underline, reverse, hidden do nothing", "\x1b[0;34m\x1b[4;7;8m", 0x01, 1, 1},
    {"three-digit colour read as two", "\x1b[0m\x1b[334m", 0x06, 1, 1},
    {"three-digit row read as two", "\x1b[123;45H", 0x07, 45, 12},
    {"[10;5H", "\x1b[10;5H", 0x07, 5, 10},
    {"[10;5f", "\x1b[10;5f", 0x07, 5, 10},
    {"[H homes", "\x1b[10;5H\x1b[H", 0x07, 1, 1},
    {"[7H row only", "\x1b[10;5H\x1b[7H", 0x07, 1, 7},
    {"[3;H gives column 0: no move", "\x1b[10;5H\x1b[3;H", 0x07, 5, 10},
    {"[30;5H below the screen: no move", "\x1b[10;5H\x1b[30;5H", 0x07, 5, 10},
    {"[A on row 1", "\x1b[1;9H\x1b[A", 0x07, 9, 1},
    {"[A moves one", "\x1b[10;5H\x1b[A", 0x07, 5, 9},
    {"[3A from row 10", "\x1b[10;5H\x1b[3A", 0x07, 5, 7},
    {"[10A on row 10: no move", "\x1b[10;5H\x1b[10A", 0x07, 5, 10},
    {"[2B", "\x1b[10;5H\x1b[2B", 0x07, 5, 12},
    {"[2B past the bottom: no move", "\x1b[24;5H\x1b[2B", 0x07, 5, 24},
    {"[C", "\x1b[10;5H\x1b[C", 0x07, 6, 10},
    {"[2C past column 80: no move", "\x1b[1;79H\x1b[2C", 0x07, 79, 1},
    {"[D on column 1", "\x1b[5;1H\x1b[D", 0x07, 1, 5},
    {"[4D", "\x1b[1;10H\x1b[4D", 0x07, 6, 1},
    {"[s text [u", "\x1b[3;4H\x1b[sHello\x1b[20;30H\x1b[u", 0x07, 4, 3},
    {"second [s replaces the first", "\x1b[3;4H\x1b[s\x1b[5;6H\x1b[s\x1b[H\x1b[u", 0x07, 6, 5},
    {"[u before any [s stays", "\x1b[3;4H\x1b[u", 0x07, 4, 3},
    {"[2J homes and clears", "\x1b[0;44m\x1b[10;5HText\x1b[2J", 0x17, 1, 1},
};

TEST_F(LocalAnsiTest, SequencesGiveColoursAndCursor) {
  for (const AnsiCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fixture prepares one test, not one row; without this call colours, cursor and saved
    // position would leak into the next row.
    SetUp();
    FeedLocal(c.stream);
    EXPECT_EQ(console::TextAttribute(), c.attribute);
    EXPECT_EQ(console::CursorColumn(), c.column);
    EXPECT_EQ(console::CursorRow(), c.row);
  }
}

TEST_F(LocalAnsiTest, ColoursPersistAcrossTextsUntilParameterZero) {
  FeedLocal("\x1b[0;1;5;31mA");
  FeedLocal("\x1b[32mB");  // bold and blink still on
  // 8Ch is blink 80h, bold 8 and red 4. The next text changes just the colour, to green 2, giving
  // 8Ah.
  EXPECT_EQ(AttrAt(1, 1), 0x8C);
  EXPECT_EQ(AttrAt(2, 1), 0x8A);
  EXPECT_TRUE(kit::AnsiState().AnsiBold);
  EXPECT_TRUE(kit::AnsiState().AnsiBlink);
  // Unlike the attribute, the stored foreground carries blink as 16: green 2 + bold 8 + blink 16 =
  // 26.
  EXPECT_EQ(kit::AnsiState().AnsiForeground, 26);
}

TEST_F(LocalAnsiTest, ResetLocalAnsiTurnsOffBoldAndBlinkOnly) {
  FeedLocal("\x1b[0;1;5;34;42m");
  kit::ResetLocalAnsi();
  EXPECT_FALSE(kit::AnsiState().AnsiBold);
  EXPECT_FALSE(kit::AnsiState().AnsiBlink);
  EXPECT_EQ(kit::AnsiState().AnsiBackground, 2);
  FeedLocal("\x1b[34m");
  // Green background 2 and blue foreground 1, with neither bold nor blink left from before the
  // reset.
  EXPECT_EQ(console::TextAttribute(), 0x21);
}

TEST_F(LocalAnsiTest, ClearScreenFillsEveryCellWithTheBackground) {
  // Puts text in both corners of the screen in other colours, so a clear that missed the first or
  // last cell would show.
  FeedLocal("\x1b[0;33;41mXYZ\x1b[25;80HQ");
  FeedLocal("\x1b[0;37;44m\x1b[2J");
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Fatal, so that one failed clear reports a single cell and not up to 2000.
      ASSERT_EQ(CharAt(column, row), ' ') << column << "," << row;
      ASSERT_EQ(AttrAt(column, row), 0x17) << column << "," << row;
    }
  }
}

// The erase takes in the cursor's own cell: 'D' in column 4 goes, 'C' in column 3 stays with its
// old colour. Cleared cells get the current attribute, 27h, green background under light grey.
TEST_F(LocalAnsiTest, ClearToEndOfLineKeepsTheCursorAndTheStartOfTheLine) {
  FeedLocal("\x1b[5;1HABCDEFGH\x1b[5;4H\x1b[0;42m\x1b[K");
  EXPECT_EQ(console::CursorColumn(), 4);
  EXPECT_EQ(console::CursorRow(), 5);
  EXPECT_EQ(CharAt(3, 5), 'C');
  EXPECT_EQ(AttrAt(3, 5), 0x07);
  for (int column = 4; column <= 80; ++column) {
    EXPECT_EQ(CharAt(column, 5), ' ');
    EXPECT_EQ(AttrAt(column, 5), 0x27);
  }
}

TEST_F(LocalAnsiTest, OtherTerminatorsAndOddInputChangeNothing) {
  // Sets a state unlike the start values, bright cyan (0Bh) at column 7, row 6, so that an
  // unwanted reset or homing would show.
  FeedLocal("\x1b[0;1;36m\x1b[6;7H");
  for (const char* sequence : {"[6n", "[?25l", "", "m;", "[", "[;;;;", "[99X"}) {
    SCOPED_TRACE(sequence);
    // LocalAnsi takes the sequence without its ESC, as FeedLocal passes it. The list holds
    // unhandled terminators, an empty text, one without the '[' and two with no terminator.
    kit::LocalAnsi(sequence);
    EXPECT_EQ(console::TextAttribute(), 0x0B);
    EXPECT_EQ(console::CursorColumn(), 7);
    EXPECT_EQ(console::CursorRow(), 6);
  }
}

// Looks at two characters at most and stops at the first that is not a digit; no leading digit
// gives 0. This is why the table above reads "[334m" as colour 33 and "[123;45H" as row 12.
TEST(AnsiNumber, LeadingDigitsOfTwoCharacters) {
  struct Row {
    const char* text;
    uint8_t value;
  };
  constexpr Row kRows[] = {{"", 0},   {"5", 5},   {"12", 12},  {"3;", 3}, {";5", 0},
                           {"x1", 0}, {"99", 99}, {"123", 12}, {"0m", 0}, {"7H", 7}};
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(kit::AnsiNumber(r.text), r.value);
  }
}

}  // namespace

namespace {

TEST_F(LocalAnsiTest, RepeatedSequencesGiveTheSameRenditionFromAnyBefore) {
  // A few colour sequences over and over after every kind of rendition: each time as the
  // first time, whether it starts from a reset ("0", "00", none) or builds on what came
  // before ("01", "05", "1"); many of them share lengths and last characters.
  const char* const renditions[] = {"\x1b[0m", "\x1b[1;5;33;44m", "\x1b[0;1m", "\x1b[5m",
                                    "\x1b[0;36;43m"};
  const char* const sequences[] = {"\x1b[0;1;33;40m", "\x1b[0;0;36;40m", "\x1b[00;32m",
                                   "\x1b[01;32m",     "\x1b[05;32m",     "\x1b[;1;31m",
                                   "\x1b[m",          "\x1b[0m",         "\x1b[1;31;41m",
                                   "\x1b[0;1;31;41m", "\x1b[0;5;37;44m", "\x1b[0;1;37;44m"};
  // Two bytes for each pairing, attribute then summary: 5 renditions times 12 sequences make 120
  // entries. Later passes walk the pairs in the same order, with k as the index.
  std::vector<uint8_t> first;
  for (int pass = 0; pass < 3; ++pass) {
    std::size_t k = 0;
    for (const char* before : renditions) {
      for (const char* sequence : sequences) {
        // Sent as one stream, so the sequence meets the rendition just set. Some renditions, such
        // as "[5m", build on what the previous pair left, so results compare between passes
        // because the order is fixed. Each pass opens with a reset, which cuts it off from the one
        // before.
        FeedLocal(std::string(before) + sequence);
        const uint8_t attribute = console::TextAttribute();
        const kit::LocalAnsiState& state = kit::AnsiState();
        // Folds the interpreter's own state into a byte, to catch a difference that the console
        // attribute does not show. The shifted fields overlap, so the value is good for comparing
        // passes and cannot be taken apart again.
        const uint8_t summary =
            static_cast<uint8_t>(state.AnsiForeground ^ state.AnsiBackground << 5 ^
                                 state.AnsiBold << 6 ^ state.AnsiBlink << 7);
        if (pass == 0) {
          first.push_back(attribute);
          first.push_back(summary);
        } else {
          // The + 1 skips the ESC, which would upset a terminal showing the message.
          SCOPED_TRACE(testing::Message() << "pass " << pass << " before " << before + 1
                                          << " sequence " << sequence + 1);
          EXPECT_EQ(attribute, first[k]);
          EXPECT_EQ(summary, first[k + 1]);
        }
        k += 2;
      }
    }
  }
  // Known values, each right after the same sequence from another rendition: "[01;32m"
  // keeps what came before and adds bold; "[00;32m" starts afresh.
  FeedLocal("\x1b[0;36;43m\x1b[01;32m");
  // Brown background 6 stays, and green 2 with bold 8 makes 0Ah.
  EXPECT_EQ(console::TextAttribute(), 0x6A);
  FeedLocal("\x1b[1;5;33;44m\x1b[01;32m");
  // Blink 80h and blue background 10h stay from the sequence before, with 0Ah on top.
  EXPECT_EQ(console::TextAttribute(), 0x9A);
  FeedLocal("\x1b[0;36;43m\x1b[00;32m");
  // "00" counts as a full reset, so just green on black is left, here and after the blinking
  // rendition below.
  EXPECT_EQ(console::TextAttribute(), 0x02);
  FeedLocal("\x1b[1;5;33;44m\x1b[00;32m");
  EXPECT_EQ(console::TextAttribute(), 0x02);
}

}  // namespace
