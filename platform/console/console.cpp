// The teletype console: cursor, current attribute and the sysop's key queue over the
// 80 x 25 cells (character byte, attribute byte) at the screen address. Cells are
// written straight into the real-mode memory, where the direct video writer's cells
// also live; the view draws that memory, so both kinds of write reach the sysop.
#include "platform/console/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/base/byte_scan.h"
#include "platform/base/clock.h"
#include "platform/base/control_chars.h"
#include "platform/base/idle.h"
#include "platform/base/idle_sources.h"
#include "platform/base/process.h"
#include "platform/console/console_state.h"
#include "platform/console/key_decoder.h"
#include "platform/console/publish.h"
#include "platform/console/published.h"
#include "platform/console/view.h"
#include "platform/memory/memory.h"

namespace platform::console {
namespace {

using control::kBackspace;
using control::kBel;
using control::kCr;
using control::kLineFeed;
using detail::ConsoleState;
using detail::Decode;
using detail::kDefaultAttribute;
using detail::State;
constexpr uint32_t kScreenBytes = kColumns * kRows * 2;
constexpr int kEscapeWaitMs = 30;      // how long the rest of an escape sequence may take
constexpr uint64_t kWriteShowMs = 20;  // writes are shown at most this often between waits
constexpr uint32_t kKeyWaitMs = 1000;
constexpr uint32_t kWritesPerClockRead = 16;

// How many of the count bytes from text only fill cells.
std::size_t FillsOnly(const uint8_t* text, std::size_t count) {
  return platform::CountPassing(kFillsCell, reinterpret_cast<const char*>(text), count);
}

uint8_t* CellAt(int column, int row) {
  const ConsoleState& s = State();
  return memory::At(memory::Linear(s.segment, s.offset) +
                    static_cast<uint32_t>((row * kColumns + column) * 2));
}

void BlankRow(int row, int fromColumn, uint8_t attribute) {
  for (int column = fromColumn; column < kColumns; ++column) {
    uint8_t* cell = CellAt(column, row);
    cell[0] = ' ';
    cell[1] = attribute;
  }
}

void Enqueue(const DecodedKey& key);

void HandleBreak() {
  ConsoleState& s = State();
  if (s.inBreak) return;  // the exit path is already running
  s.inBreak = true;
  s.keys.clear();
  SetActivity(Activity::kEnding);
  struct Guard {
    ~Guard() { State().inBreak = false; }
  } guard;
  if (s.breakHandler) {
    s.breakHandler();
  } else {
    Shutdown();  // EndProcess ends at once: the terminal is given back first
    EndProcess(255);
  }
}

void Enqueue(const DecodedKey& key) {
  ConsoleState& s = State();
  switch (key.kind) {
    case KeyKind::kCharacter:
      s.keys.push_back(key.code);
      break;
    case KeyKind::kExtended:
      s.keys.push_back(0);
      s.keys.push_back(key.code);
      break;
    case KeyKind::kBreak:
      HandleBreak();
      break;
  }
}

}  // namespace

namespace detail {

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

void Decode(std::string_view bytes, bool moreMayCome) {
  ConsoleState& s = State();
  std::vector<DecodedKey> keys;
  s.decoder.Feed(bytes, keys);
  if (s.decoder.Pending() && moreMayCome) {
    // The rest of a sequence is normally in the same read; give it a moment.
    const std::string more = view::Read(kEscapeWaitMs);
    s.decoder.Feed(more, keys);
  }
  if (s.decoder.Pending()) s.decoder.Flush(keys);
  for (const DecodedKey& key : keys) Enqueue(key);
}

}  // namespace detail

namespace {

// Takes in whatever the sysop's terminal has sent.
void Pump() {
  // A watcher's keys are the local keyboard's too.
  std::vector<DecodedKey> watcherKeys;
  const bool watcherBreak = published::TakeInput(watcherKeys);
  for (const DecodedKey& key : watcherKeys) Enqueue(key);
  if (watcherBreak) HandleBreak();
  if (!view::Shown()) return;
  if (view::TakeInterrupt()) HandleBreak();
  const std::string bytes = view::Read(0);
  if (!bytes.empty()) Decode(bytes, true);
}

Frame Snapshot() {
  const ConsoleState& s = State();
  Frame frame;
  const uint8_t* cells = CellAt(0, 0);
  for (size_t i = 0; i < frame.cells.size(); ++i) {
    frame.cells[i].character = cells[i * 2];
    frame.cells[i].attribute = cells[i * 2 + 1];
  }
  frame.cursorColumn = static_cast<uint8_t>(s.column + 1);
  frame.cursorRow = static_cast<uint8_t>(s.row + 1);
  return frame;
}

}  // namespace

Frame CurrentFrame() {
  return Snapshot();
}

void SetScreenAddress(uint16_t segment, uint16_t offset) {
  // A screen that would run past the end of the address space is no screen.
  if (memory::Linear(segment, offset) + kScreenBytes > memory::kSize) return;
  State().segment = segment;
  State().offset = offset;
}

void Write(std::string_view bytes) {
  ConsoleState& s = State();
  // The cursor lives in locals for the walk: stores into the cells could otherwise alias
  // it and force a reload per byte.
  uint8_t* const cells = CellAt(0, 0);
  const uint8_t attribute = s.attribute;
  int column = s.column;
  int row = s.row;
  auto lineFeed = [&] {
    if (row < kRows - 1) {
      ++row;
      return;
    }
    std::memmove(cells, cells + kColumns * 2, (kRows - 1) * kColumns * 2);
    uint8_t* bottom = cells + (kRows - 1) * kColumns * 2;
    for (int i = 0; i < kColumns; ++i) {
      bottom[i * 2] = ' ';
      bottom[i * 2 + 1] = attribute;
    }
  };
  const auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = next + bytes.size();
  while (next < end) {
    // Bytes that only fill cells, up to the row's end, go in as one run.
    const auto room = static_cast<std::size_t>(kColumns - column);
    const uint8_t* const stop = next + std::min(room, static_cast<std::size_t>(end - next));
    const uint8_t* const run = next + FillsOnly(next, static_cast<std::size_t>(stop - next));
    if (run != next) {
      uint8_t* cell = cells + (row * kColumns + column) * 2;
      column += static_cast<int>(run - next);
      for (; next < run; ++next, cell += 2) {
        cell[0] = *next;
        cell[1] = attribute;
      }
      if (column == kColumns) {
        column = 0;
        lineFeed();
      }
      continue;
    }
    const uint8_t byte = *next++;
    switch (byte) {
      case kBel:
        view::Bell();
        published::Bell();
        break;
      case kBackspace:
        if (column > 0) --column;
        break;
      case kCr:
        column = 0;
        break;
      case kLineFeed:
        lineFeed();
        break;
      default: {
        uint8_t* cell = cells + (row * kColumns + column) * 2;
        cell[0] = byte;
        cell[1] = attribute;
        if (++column == kColumns) {
          column = 0;
          lineFeed();
        }
      }
    }
  }
  s.column = column;
  s.row = row;
  // Reading the clock costs more than a short write: it is read every few writes only,
  // which a view drawn at most every kWriteShowMs does not notice.
  if (++s.writesUnchecked < kWritesPerClockRead) return;
  s.writesUnchecked = 0;
  PresentIfDue();
}

void PresentIfDue() {
  const uint64_t now = TheClock().MonotonicMs();
  if (now - State().lastShownMs >= kWriteShowMs) Present();
}

uint8_t* Cells() {
  return CellAt(0, 0);
}

void WriteLine(std::string_view bytes) {
  Write(bytes);
  Write("\r\n");
}

void SetTextColour(uint8_t colour) {
  ConsoleState& s = State();
  const uint8_t blink = (colour & 0x10) ? 0x80 : 0x00;
  s.attribute = static_cast<uint8_t>((s.attribute & 0x70) | (colour & 0x0F) | blink);
}

void SetBackground(uint8_t colour) {
  ConsoleState& s = State();
  s.attribute = static_cast<uint8_t>((s.attribute & 0x8F) | ((colour & 0x07) << 4));
}

uint8_t TextAttribute() {
  return State().attribute;
}

void ClearScreen() {
  ConsoleState& s = State();
  for (int row = 0; row < kRows; ++row) BlankRow(row, 0, s.attribute);
  s.column = 0;
  s.row = 0;
}

void ClearToEndOfLine() {
  BlankRow(State().row, State().column, State().attribute);
}

uint8_t CursorColumn() {
  return static_cast<uint8_t>(State().column + 1);
}
uint8_t CursorRow() {
  return static_cast<uint8_t>(State().row + 1);
}

void MoveCursor(uint8_t column, uint8_t row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  State().column = column - 1;
  State().row = row - 1;
}

bool KeyPressed() {
  Pump();
  Present();
  return !State().keys.empty();
}

uint8_t ReadKey() {
  ConsoleState& s = State();
  while (s.keys.empty()) {
    Pump();
    Present();
    if (s.keys.empty()) idle::WaitForInput(TheClock().MonotonicMs() + kKeyWaitMs);
  }
  const uint8_t key = s.keys.front();
  s.keys.pop_front();
  return key;
}

void Delay(uint32_t delay_ms) {
  idle::BeforeWait();
  Present();
  TheClock().Delay(delay_ms);
  Pump();
  Present();
}

bool WaitForKeyOrTimeout(uint32_t wait_ms) {
  ConsoleState& s = State();
  const uint64_t deadline = TheClock().MonotonicMs() + wait_ms;
  Pump();
  Present();
  if (s.keys.empty()) {
    idle::WaitForInput(deadline);
    Pump();
    Present();
  }
  return !s.keys.empty();
}

void Present() {
  ConsoleState& s = State();
  s.lastShownMs = TheClock().MonotonicMs();
  // The memory first: what exists before the view registers its exit handler is still
  // there when that handler draws the last frame.
  CellAt(0, 0);
  const bool watched = published::Watched();
  if (!view::Shown() && !watched) return;
  const Frame frame = Snapshot();
  if (view::IsOpen()) view::Show(frame);
  if (watched) published::Show(frame);
}

void SetBreakHandler(BreakHandler handler) {
  State().breakHandler = handler;
}

}  // namespace platform::console
