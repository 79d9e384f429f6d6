// The local screen against an independent terminal emulator (libvterm): random streams
// of what the door sends (text, CR LF, its colour sequences, clears, cursor moves, save
// and restore) fed to the console + local ANSI interpreter and to a 25 x 80 vterm, then
// every cell's character, colours and blink and the cursor compared.
//
// Where a PC ANSI driver and a VT-style terminal disagree, the streams avoid the case
// instead of papering over it:
// - text never reaches column 80: the console wraps at once, vterm defers the wrap;
// - relative moves stay on the screen and have n >= 1: the interpreter refuses a move
//   that would leave the screen and takes [0A as 0, vterm stops at the edge and takes
//   0 as 1;
// - [2J is followed by [H: the PC driver homes the cursor, ECMA-48 ED does not;
// - vterm reads CSI s as DECSLRM (margins), so the reference gets the DEC forms of
//   save and restore (ESC 7, ESC 8) instead; [u comes only after an [s and is followed
//   by a full colour sequence, as ESC 8 also brings back the saved colours.
#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <random>
#include <string>

#include "kit/kit_state.h"
#include "kit/local_ansi.h"
#include "local_ansi_feed.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/memory/memory.h"

namespace {

namespace console = platform::console;

constexpr int kRows = 25;
constexpr int kColumns = 80;
// ANSI colour order to PC colours (and back: the table is its own inverse).
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

class Reference {
 public:
  Reference() : vt_(vterm_new(kRows, kColumns)) {
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    state_ = vterm_obtain_state(vt_);
  }
  ~Reference() { vterm_free(vt_); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  void Write(const std::string& bytes) {
    std::string dec = bytes;
    for (const auto& [sco, vt] : {std::pair{"\x1b[s",
                                            "\x1b"
                                            "7"},
                                  std::pair{"\x1b[u",
                                            "\x1b"
                                            "8"}}) {
      for (std::size_t at = dec.find(sco); at != std::string::npos; at = dec.find(sco)) {
        dec.replace(at, 3, vt);
      }
    }
    vterm_input_write(vt_, dec.data(), dec.size());
  }

  // 1-based column and row.
  std::pair<int, int> Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    return {pos.col + 1, pos.row + 1};
  }

  // The cell as a PC attribute: blink 80h, background, foreground (bright through bold).
  void Cell(int column, int row, uint8_t& character, uint8_t& attribute) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    character = cell.chars[0] == 0 ? ' ' : static_cast<uint8_t>(cell.chars[0]);
    uint8_t foreground = PcColour(cell.fg, 7);
    if (cell.attrs.bold && foreground < 8) foreground += 8;
    const uint8_t background = PcColour(cell.bg, 0) & 7;
    attribute = static_cast<uint8_t>((cell.attrs.blink ? 0x80 : 0) | background << 4 | foreground);
  }

 private:
  static uint8_t PcColour(const VTermColor& colour, uint8_t defaultColour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
      return defaultColour;
    }
    EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&colour));
    const uint8_t index = colour.indexed.idx;
    return static_cast<uint8_t>((index & 8) | kAnsiToPc[index & 7]);
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
};

// The door's colour sequence for (background, foreground, blink).
std::string SetColourSequence(int background, int foreground, bool blink) {
  const int bold = foreground > 7 ? 1 : 0;
  const std::string b = std::to_string(bold);
  std::string s = "\x1b[";
  s += blink ? b + ";5" : "0;" + b;
  s += ";3" + std::to_string(kAnsiToPc[foreground & 7]) + ";4" +
       std::to_string(kAnsiToPc[background & 7]) + "m";
  return s;
}

// Picks the next piece of the stream from where the reference's cursor is now.
std::string NextPiece(std::mt19937& random, int column, int row, bool& saved) {
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto colour = [&]() { return SetColourSequence(pick(0, 7), pick(0, 15), pick(0, 3) == 0); };
  switch (pick(0, 15)) {
    case 0:
    case 1:
    case 2:
    case 3: {
      const int room = kColumns - 1 - column + 1;  // up to column 79
      if (room <= 0) return "\r\n";
      std::string text;
      for (int i = pick(1, std::min(room, 12)); i > 0; --i) {
        text.push_back(static_cast<char>(pick(0x20, 0x7E)));
      }
      return text;
    }
    case 4:
      return "\r\n";
    case 5:
      return pick(0, 1) == 0 ? "\r" : "\n";
    case 6:
    case 7:
      return colour();
    case 8:
      return pick(0, 3) == 0 ? "\x1b[2J\x1b[H" : (pick(0, 1) == 0 ? "\x1b[0m" : "\x1b[m");
    case 9:
      return "\x1b[K";
    case 10: {
      const int r = pick(1, kRows);
      const int c = pick(1, kColumns);
      if (pick(0, 5) == 0) return "\x1b[H";
      return "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + (pick(0, 1) ? "H" : "f");
    }
    case 11:
      if (row == 1) return "\x1b[A";  // both stay
      return pick(0, 2) == 0 ? "\x1b[A" : "\x1b[" + std::to_string(pick(1, row - 1)) + "A";
    case 12:
      if (row == kRows) return "\r";
      return "\x1b[" + std::to_string(pick(1, kRows - row)) + "B";
    case 13:
      if (column == kColumns) return "\x1b[D";
      return "\x1b[" + std::to_string(pick(1, kColumns - column)) + "C";
    case 14:
      if (column == 1) return "\x1b[D";  // both stay
      return pick(0, 2) == 0 ? "\x1b[D" : "\x1b[" + std::to_string(pick(1, column - 1)) + "D";
    default:
      if (!saved || pick(0, 1) == 0) {
        saved = true;
        return "\x1b[s";
      }
      return "\x1b[u" + colour();
  }
}

TEST(LocalAnsiAgainstVterm, RandomDoorStreamsShowTheSameScreen) {
  constexpr int kCases = 300;
  constexpr int kPiecesPerCase = 80;
  for (int seed = 1; seed <= kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    console::ResetConsole();
    console::ClearScreen();
    kit::ResetKit();
    Reference reference;
    std::mt19937 random(static_cast<uint32_t>(seed));
    std::string stream = SetColourSequence(0, 7, false);
    reference.Write(stream);
    localansitest::FeedLocal(stream);
    bool saved = false;
    for (int i = 0; i < kPiecesPerCase; ++i) {
      const auto [column, row] = reference.Cursor();
      const std::string piece = NextPiece(random, column, row, saved);
      stream += piece;
      reference.Write(piece);
      localansitest::FeedLocal(piece);
      const auto [refColumn, refRow] = reference.Cursor();
      ASSERT_EQ(int{console::CursorColumn()}, refColumn) << testing::PrintToString(stream);
      ASSERT_EQ(int{console::CursorRow()}, refRow) << testing::PrintToString(stream);
    }
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        uint8_t character = 0;
        uint8_t attribute = 0;
        reference.Cell(column, row, character, attribute);
        const auto offset = static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2);
        ASSERT_EQ(int{*platform::memory::At(0xB800, offset)}, int{character})
            << "cell " << column << "," << row << " of " << testing::PrintToString(stream);
        ASSERT_EQ(int{*platform::memory::At(0xB800, offset + 1)}, int{attribute})
            << "cell " << column << "," << row << " of " << testing::PrintToString(stream);
      }
    }
  }
}

}  // namespace
