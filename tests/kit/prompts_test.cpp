// InputLine, AskYesNo and PressKeyPrompt against a scripted caller and sysop keyboard:
// what is returned, what reaches the caller's line and what stays on the local screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console_script.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "platform/console/console.h"
#include "platform/memory/memory.h"
#include "support/screen_rows.h"

namespace {

using consolescript::kAltD;
using consolescript::kF1;
using consolescript::kSecond;
using consolescript::ScriptedSession;
using testsupport::ScreenRow;

// Builds what the caller's terminal gets when count characters are wiped: step back, overwrite
// with a blank, step back again, once per character. Erase(2) is six bytes, and Erase(0) is empty.
std::string Erase(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\b \b";
  return text;
}

// One scripted line and its three outcomes. result and received differ on purpose: a mask, a bell
// or an erased character shows on the caller's terminal but not in the returned text.
struct LineCase {
  const char* name;
  std::string_view mask;
  uint16_t mode;
  uint16_t maxLen;
  std::string typed;  // by the caller, CR last
  std::string result;
  std::string received;  // what the caller's terminal got
};

// With maxLen 2, "123\r" echoes 1 and 2, answers the 3 with a bell and returns "12". Two literals
// need care when rows are added: "\x10" is closed before the letter a, since a hex escape would
// swallow it as another digit, and the row with a NUL passes its length 4, since a plain C string
// would end after the first letter.
const std::vector<LineCase>& LineCases() {
  static const std::vector<LineCase> cases{
      {"full line rings once", "", 0, 2, "123\r", "12", "12\a\r\n"},
      {"backspace erases", "", 0, 2, "12\b5\r", "15", "12\b \b5\r\n"},
      {"erase on an empty line sends nothing", "", 0, 5,
       "\b\x7f\x10"
       "a\r",
       "a", "a\r\n"},
      {"DEL and ctrl-P erase too", "", 0, 5,
       "ab\x7f\x10"
       "c\r",
       "c", "ab" + Erase(2) + "c\r\n"},
      {"mask shows stars", "*", 0, 10, "abc\r", "abc", "***\r\n"},
      {"longer mask keeps its first", "#!", 0, 10, "xy\r", "xy", "##\r\n"},
      {"digits only ignores letters without bell", "", 2, 5, "a1b2 \r", "12", "12\r\n"},
      {"digits only keeps backspace", "", 2, 3, "12\b\r", "1", "12\b \b\r\n"},
      {"upper case", "", 1, 5, "abc\r", "ABC", "ABC\r\n"},
      {"upper case leaves the rest", "", 1, 5, "a1-z\r", "A1-Z", "A1-Z\r\n"},
      {"CR alone", "", 0, 5, "\r", "", "\r\n"},
      {"maxLen 0 rings for every character", "", 0, 0, "ab\r", "", "\a\a\r\n"},
      {"ignored control and high codes", "", 0, 5,
       "\x01\t\x0e\x11\x1c\x80\xff"
       "a\r",
       "a", "a\r\n"},
      {"other control codes are kept and echoed", "", 0, 5, "\a\n\v\f\x1d\r", "\a\n\v\f\x1d",
       "\a\n\v\f\x1d\r\n"},
      {"NUL is no key", "", 0, 5, std::string("a\0b\r", 4), "ab", "ab\r\n"},
      {"the line holds at most 255", "", 0, 300, std::string(256, 'x') + "\r",
       std::string(255, 'x'), std::string(255, 'x') + "\a\r\n"},
  };
  return cases;
}

class Prompts : public ScriptedSession {};

TEST_F(Prompts, InputLineEditsTheLine) {
  for (const LineCase& row : LineCases()) {
    SCOPED_TRACE(row.name);
    // SentText is compared as a whole below, so each row has to begin with nothing sent and no
    // keys left over.
    Restart();
    Caller(row.typed);
    EXPECT_EQ(kit::InputLine(row.mask, row.mode, row.maxLen), row.result);
    EXPECT_EQ(SentText(), row.received);
    // The CR is the last byte typed, so an empty receive queue shows that the line was read up to
    // and including it.
    EXPECT_FALSE(fossil_.Script().received.size() > 0) << "stops at the CR";
  }
}

// With ANSI on, the colour sequence goes out again before each echoed character, while the closing
// CR LF follows without one.
TEST_F(Prompts, InputLineEchoesInTheCurrentColoursForAnAnsiCaller) {
  kit::Session().AnsiGraphics = true;
  // The empty text is displayed just to make 14 on 0 the current colours. ClearSent then drops
  // what that sent, so the comparison starts at the first echoed character.
  kit::DisplayNoCrLf(1, 14, 0, "");
  fossil_.ClearSent();
  const std::string colour = kit::ColourSequence(1, 14, 0);
  Caller("ab\r");
  EXPECT_EQ(kit::InputLine("", 0, 5), "ab");
  EXPECT_EQ(SentText(), colour + "a" + colour + "b\r\n");
}

// The b meets a line that is already full at one character. No driver call at all may result,
// neither for the echo nor for the bell, and the CR still moves the local cursor to row 2.
TEST_F(Prompts, FullLineInLocalModeBeepsOnTheLocalConsoleOnly) {
  kit::Session().LocalMode = true;
  Keys("ab\r");
  EXPECT_EQ(kit::InputLine("", 0, 1), "a");
  EXPECT_TRUE(fossil_.Calls().empty());
  EXPECT_EQ(ScreenRow(1), "a");
  EXPECT_EQ(platform::console::CursorRow(), 2);
}

TEST_F(Prompts, InputLineRepaintsTheStatusBarAtTheEnd) {
  kit::StatusBar().StatusLines[0][0] = "Page one";
  kit::Session().StatusBarOn = true;
  kit::WatchdogTick();  // the minute of the first tick paints the bar
  ASSERT_EQ(ScreenRow(24), " Page one");
  // A screen row is 80 cells of two bytes, so row 24 starts at 23 * 160 = 3680. The step of 2
  // blanks the characters and leaves the attributes; the text found afterwards can then come only
  // from a repaint by InputLine.
  for (uint16_t offset = 23 * 160; offset < 24 * 160; offset += 2) {
    *platform::memory::At(0xB800, offset) = ' ';
  }
  Caller("1\r");
  EXPECT_EQ(kit::InputLine("", 0, 2), "1");
  EXPECT_EQ(ScreenRow(24), " Page one");
}

// Keys other than Y and N, here x, CR, blank and ESC, are passed over without an echo. A
// lower-case answer is echoed and returned as a capital.
TEST_F(Prompts, AskYesNoWaitsForYOrNAndErasesItself) {
  constexpr std::string_view kPrompt = "Log off when done? ";
  struct Row {
    std::string typed;
    char answer;
  };
  for (const Row& row : {Row{"xy", 'Y'}, Row{"n", 'N'}, Row{"\r \x1bN", 'N'}, Row{"Y", 'Y'}}) {
    SCOPED_TRACE(row.typed);
    Restart();
    Caller(row.typed);
    EXPECT_EQ(kit::AskYesNo(kPrompt, 11), row.answer);
    // The prompt has 19 characters and the echoed answer adds one, so 20 erasures bring the cursor
    // back to where the prompt began.
    EXPECT_EQ(SentText(), std::string(kPrompt) + row.answer + Erase(kPrompt.size() + 1));
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(platform::console::CursorColumn(), 1);
    EXPECT_EQ(platform::console::CursorRow(), 1);
  }
}

TEST_F(Prompts, PressKeyPromptEndsOnAnyOrdinaryKeyFromEitherSide) {
  constexpr std::string_view kPrompt = " - Please Press a Key - ";
  struct Row {
    const char* name;
    bool local;
  };
  for (const Row& row : {Row{"local key", true}, Row{"caller byte", false}}) {
    SCOPED_TRACE(row.name);
    Restart();
    // The sysop's function keys come first and do not end the prompt.
    Extended(kF1 + 2);
    Extended(kAltD);
    // The ending key is due only at ten seconds, after both function keys, so the time check below
    // fails if one of those had ended the prompt.
    if (row.local) {
      Keys(" ", 10 * kSecond);
    } else {
      Caller("\r", 10 * kSecond);
    }
    kit::PressKeyPrompt(kPrompt, 14);
    EXPECT_GE(clock_.MonotonicMs(), 10 * kSecond);
    // Page 3 shows that the function key was carried out during the wait and not just skipped.
    EXPECT_EQ(kit::StatusBar().StatusPage, 3);
    // The key itself is not echoed, so the erasure covers the prompt's own length with nothing
    // added for an answer.
    EXPECT_EQ(SentText(), std::string(kPrompt) + Erase(kPrompt.size()));
    EXPECT_TRUE(ScreenRow(1).empty()) << ScreenRow(1);
    EXPECT_EQ(platform::console::CursorColumn(), 1);
  }
}

}  // namespace
