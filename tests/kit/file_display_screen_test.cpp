// The file display's local screen drawn in held rows against the same files drawn by the
// console and the window code one step at a time (as with the snow check on, where no
// row is held): the caller's bytes, every cell, the cursor, the colours, the
// interpreter's state and the window error come out the same, with the status bar on
// and off, on a line and in local mode, with and without room for the bar's scroll.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console_script.h"
#include "kit/file_display.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/windows.h"
#include "platform/console/console.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"
#include "support/dos_temp_dir.h"
#include "support/free_memory.h"

namespace {

constexpr char kFileName[] = "SHOW.TXT";
constexpr std::size_t kScreenBytes = 80 * 25 * 2;

struct Setting {
  bool bar = false;
  bool localMode = false;
  bool heapShort = false;
};

struct Outcome {
  std::string sent;
  std::string cells;
  int column = 0;
  int row = 0;
  uint8_t attribute = 0;
  kit::LocalAnsiState ansi;
  uint16_t winError = 0;
};

class DisplayScreenTest : public consolescript::ScriptedSession {
 protected:
  // The file shown on a screen of random cells from seed, the cursor and colours set too.
  Outcome Show(const std::string& file, const Setting& setting, uint32_t seed, bool stepwise) {
    Restart();
    kit::DoorSession& s = kit::Session();
    s.ExitPath = dir_.dos();
    dir_.Write("EXITINFO.BBS", std::string(kit::kExitInfoSize, '\0'));
    kit::WatchdogTick();
    s.StatusBarOn = setting.bar;
    kit::StatusBar().StatusPage = 3;
    s.LocalMode = setting.localMode;
    platform::memory::ResetMemory();
    if (setting.heapShort) testsupport::LeaveLargestFreeBlock(0);
    std::mt19937 random(seed);
    uint8_t* const cells = platform::memory::At(0xB800, 0);
    for (std::size_t i = 0; i < kScreenBytes; ++i) cells[i] = static_cast<uint8_t>(random());
    platform::console::MoveCursor(static_cast<uint8_t>(1 + random() % 80),
                                  static_cast<uint8_t>(1 + random() % 25));
    platform::console::SetTextColour(static_cast<uint8_t>(random() % 32));
    platform::console::SetBackground(static_cast<uint8_t>(random() % 8));
    kit::Windows().LastWinError = 9;
    s.SnowCheck = stepwise;
    dir_.Write(kFileName, file);
    const std::size_t before = SentText().size();
    kit::ShowFile(0, 0, 0, kFileName, dir_.dos());
    Outcome outcome;
    outcome.sent = SentText().substr(before);
    outcome.cells.assign(reinterpret_cast<const char*>(cells), kScreenBytes);
    outcome.column = platform::console::CursorColumn();
    outcome.row = platform::console::CursorRow();
    outcome.attribute = platform::console::TextAttribute();
    outcome.ansi = kit::AnsiState();
    outcome.winError = kit::Windows().LastWinError;
    return outcome;
  }

  void ExpectSame(const std::string& file, const Setting& setting, uint32_t seed) {
    const Outcome held = Show(file, setting, seed, false);
    const Outcome stepwise = Show(file, setting, seed, true);
    EXPECT_EQ(held.sent, stepwise.sent);
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
      if (held.cells[i] == stepwise.cells[i]) continue;
      ADD_FAILURE() << "the cells differ first at row " << i / 160 + 1 << ", column "
                    << i % 160 / 2 + 1 << (i % 2 == 0 ? " (character)" : " (attribute)");
      break;
    }
    EXPECT_EQ(held.column, stepwise.column);
    EXPECT_EQ(held.row, stepwise.row);
    EXPECT_EQ(held.attribute, stepwise.attribute);
    EXPECT_EQ(held.ansi.AnsiForeground, stepwise.ansi.AnsiForeground);
    EXPECT_EQ(held.ansi.AnsiBackground, stepwise.ansi.AnsiBackground);
    EXPECT_EQ(held.ansi.AnsiBold, stepwise.ansi.AnsiBold);
    EXPECT_EQ(held.ansi.AnsiBlink, stepwise.ansi.AnsiBlink);
    EXPECT_EQ(held.ansi.HasSavedPosition, stepwise.ansi.HasSavedPosition);
    EXPECT_EQ(held.ansi.SavedColumn, stepwise.ansi.SavedColumn);
    EXPECT_EQ(held.ansi.SavedRow, stepwise.ansi.SavedRow);
    EXPECT_EQ(held.winError, stepwise.winError);
  }

  testsupport::DosTempDir dir_;
};

// A display file of random pieces: plain runs that wrap, line ends of every kind, bells,
// backspaces, sequences of every final byte (moves onto the bar's rows among them), ones
// with an ESC inside or cut short, codes with values and colours, clears.
std::string RandomFile(std::mt19937& random) {
  static const std::vector<std::string> kPieces = {"\r\n",
                                                   "\r\n",
                                                   "\r\n",
                                                   "\r",
                                                   "\n",
                                                   "\b",
                                                   "\a",
                                                   std::string(1, '\0'),
                                                   "\t",
                                                   "\x1B[K",
                                                   "\x1B[2J",
                                                   "\x1B[s",
                                                   "\x1B[u",
                                                   "\x1B[0;1;33;44m",
                                                   "\x1B[1;5;37;41m",
                                                   "\x1B[m",
                                                   "\x1B[24;5H",
                                                   "\x1B[25H",
                                                   "\x1B[23;80H",
                                                   "\x1B[5B",
                                                   "\x1B[30A",
                                                   "\x1B[3C",
                                                   "\x1B[79C",
                                                   "\x1B[2D",
                                                   "\x1B[;7f",
                                                   "\x1B[2\x1B[3m",
                                                   "\x1B[12",
                                                   "\x1Bx",
                                                   "\x06"
                                                   "A",
                                                   "\x0B[1E",
                                                   "\x0B[C2",
                                                   "\x0C",
                                                   "\x02",
                                                   "\x0BX"};
  std::string file;
  const int pieces = 20 + static_cast<int>(random() % 400);
  for (int k = 0; k < pieces; ++k) {
    if (random() % 3 != 0) {
      const std::size_t length = 1 + random() % (random() % 4 == 0 ? 200 : 12);
      for (std::size_t i = 0; i < length; ++i) {
        file += static_cast<char>(32 + random() % 224);
      }
    } else {
      file += kPieces[random() % kPieces.size()];
    }
  }
  return file;
}

TEST_F(DisplayScreenTest, RandomFilesDrawAsStepByStep) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 240; ++round) {
    const Setting setting{round % 2 == 0, round % 5 == 1, round % 11 == 3};
    const std::string file = RandomFile(random);
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSame(file, setting, static_cast<uint32_t>(round));
    if (HasFailure()) break;
  }
}

TEST_F(DisplayScreenTest, ArtOfManyScreensDrawsAsStepByStep) {
  // Lines of blocks, colours and cursor moves, many screens of them: the rows the bar's
  // scroll moves, held over hundreds of lines, end as the window code leaves them.
  std::mt19937 random(7);
  std::string art;
  for (int line = 0; line < 900; ++line) {
    int column = 0;
    while (column < 78) {
      const uint32_t pick = random() % 100;
      if (pick < 6) {
        art +=
            "\x1B[0;1;3" + std::to_string(random() % 8) + ";4" + std::to_string(random() % 8) + "m";
      } else if (pick < 8) {
        art += "\x1B[" + std::to_string(1 + random() % 5) + "C";
        column += 3;
      } else {
        art += static_cast<char>(0xB0 + random() % 4);
        ++column;
      }
    }
    art += "\r\n";
  }
  for (const bool bar : {true, false}) {
    SCOPED_TRACE(bar ? "bar" : "no bar");
    ExpectSame(art, Setting{bar, false, false}, 3);
  }
}

}  // namespace
