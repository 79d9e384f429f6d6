// What a real terminal shows after a program's bytes (libvterm as the terminal): rows of
// text, each cell's colours as the PC attribute they stand for (background x 16 +
// foreground, 80h for blink), and the bells it rang. For the sysop's view drawn on a
// pseudo-terminal, and for tmux's capture-pane -e.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/screen_rows.h"

struct VTerm;
struct VTermScreen;

namespace testsupport {

class TerminalScreen {
 public:
  explicit TerminalScreen(int rows = 25, int columns = 80);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Feed(std::string_view bytes);
  // capture-pane -p -e output: one line per row, each drawn from its first column.
  void FeedCapture(std::string_view capture);

  // Row 1-based, UTF-8, trailing blanks removed.
  std::string Row(int row) const;
  uint8_t Attribute(int column, int row) const;
  // As ScreenRuns: runs of one attribute from column 1, the default blanks at the end
  // dropped.
  std::vector<CellRun> Runs(int row) const;
  int Bells() const { return bells_; }
  // Every row, numbered, for a failure message.
  std::string Dump() const;

 private:
  static int OnBell(void* self);
  std::string Glyph(int column, int row) const;

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int bells_ = 0;
};

}  // namespace testsupport
