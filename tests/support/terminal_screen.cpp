// The terminal as libvterm keeps it.
#include "support/terminal_screen.h"

#include <vterm.h>

namespace testsupport {

namespace {

// ANSI colour numbers 0-7 in PC order and back: blue and red, cyan and brown swap.
constexpr uint8_t kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Encodes one code point in the shortest of the four UTF-8 lengths: U+2588, for instance, takes
// the third branch and gives E2 96 88.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A colour index 0-15 (or the terminal's default) as a PC colour.
uint8_t PcColour(const VTermColor& colour, uint8_t byDefault) {
  // A colour given as RGB has no palette index to map, so it falls back to byDefault, as do
  // palette entries from 16 up.
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return byDefault;
  const uint8_t index = colour.indexed.idx;
  if (index >= 16) return byDefault;
  // Bit 3 means bright in both orders and is carried over; only the low three bits are remapped.
  // ANSI 9 (bright red) becomes 8 | 4 = 12.
  return static_cast<uint8_t>((index & 8) | kPcOfAnsi[index & 7]);
}

}  // namespace

TerminalScreen::TerminalScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer and not a copy, so the table must outlive the constructor. All
  // instances can share it because this is passed as the user data, which keeps each one's bell
  // count apart.
  static VTermScreenCallbacks callbacks{};
  callbacks.bell = &TerminalScreen::OnBell;
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() {
  vterm_free(vt_);
}

int TerminalScreen::OnBell(void* self) {
  ++static_cast<TerminalScreen*>(self)->bells_;
  return 1;
}

void TerminalScreen::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void TerminalScreen::FeedCapture(std::string_view capture) {
  int row = 1;
  while (!capture.empty() && row <= rows_) {
    const std::size_t end = capture.find('\n');
    const std::string_view line = capture.substr(0, end);
    // The colours carry on from the line before, as capture-pane writes them.
    Feed("\x1b[" + std::to_string(row) + ";1H");
    Feed(line);
    // Leaving here matters: npos + 1 wraps to 0, so nothing would be removed and the last line
    // would be drawn again on the following rows.
    if (end == std::string_view::npos) break;
    capture.remove_prefix(end + 1);
    ++row;
  }
}

std::string TerminalScreen::Glyph(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  std::string text;
  // A cell never written counts as a blank, so text after a gap keeps its column.
  if (cell.chars[0] == 0) return " ";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(text, cell.chars[i]);
  }
  return text;
}

std::string TerminalScreen::Row(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) text += Glyph(column, row);
  // On an all-blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

uint8_t TerminalScreen::Attribute(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  uint8_t foreground = PcColour(cell.fg, 7);
  if (cell.attrs.bold && foreground < 8) foreground |= 8;
  // Only three bits are left for the background, since 80h is blink; a bright one loses its
  // intensity. Bold red on blue gives 1 << 4 | 0Ch = 1Ch.
  const uint8_t background = PcColour(cell.bg, 0) & 7;
  return static_cast<uint8_t>((cell.attrs.blink ? 0x80 : 0) | background << 4 | foreground);
}

std::vector<CellRun> TerminalScreen::Runs(int row) const {
  std::vector<CellRun> runs;
  for (int column = 1; column <= columns_; ++column) {
    const uint8_t attribute = Attribute(column, row);
    if (runs.empty() || runs.back().attribute != attribute) runs.push_back({attribute, ""});
    runs.back().text += Glyph(column, row);
  }
  // Only blanks in grey on black are trimmed; blanks in another attribute are visible colour and
  // stay. A row with nothing but default blanks yields no runs.
  if (!runs.empty() && runs.back().attribute == 0x07) {
    std::string& tail = runs.back().text;
    tail.erase(tail.find_last_not_of(' ') + 1);
    if (tail.empty()) runs.pop_back();
  }
  return runs;
}

std::string TerminalScreen::Dump() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += std::to_string(row) + "|" + Row(row) + "\n";
  return text;
}

}  // namespace testsupport
