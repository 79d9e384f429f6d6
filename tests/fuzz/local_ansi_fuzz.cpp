// Fuzzes the local screen with what a display file or a caller-facing stream may hold:
// arbitrary "[" ... terminator sequences for the local ANSI interpreter mixed with raw
// text for the console. Whatever comes in, the cursor stays on the screen, the
// interpreter's colours stay in range and nothing outside the 80 x 25 cells changes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/kit_state.h"
#include "kit/local_ansi.h"
#include "platform/base/ansi.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/memory/memory.h"

namespace {

constexpr std::string_view kTerminators = platform::ansi::kFinalBytes;
constexpr uint32_t kCells = platform::memory::Linear(0xB800, 0);
constexpr uint32_t kCellBytes = 80 * 25 * 2;
constexpr uint32_t kGuardBytes = 4096;
constexpr uint8_t kGuard = 0xA5;

void FillGuards() {
  std::memset(platform::memory::At(kCells - kGuardBytes), kGuard, kGuardBytes);
  std::memset(platform::memory::At(kCells + kCellBytes), kGuard, kGuardBytes);
}

void CheckGuards() {
  for (uint32_t i = 0; i < kGuardBytes; ++i) {
    if (*platform::memory::At(kCells - kGuardBytes + i) != kGuard) std::abort();
    if (*platform::memory::At(kCells + kCellBytes + i) != kGuard) std::abort();
  }
}

void CheckState() {
  const uint8_t column = platform::console::CursorColumn();
  const uint8_t row = platform::console::CursorRow();
  if (column < 1 || column > 80 || row < 1 || row > 25) std::abort();
  const kit::LocalAnsiState& state = kit::AnsiState();
  if (state.AnsiForeground > 31 || state.AnsiBackground > 7) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VDOS_CONSOLE", "none", 1);  // memory only: never draw on the fuzzer's terminal
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  platform::console::ResetConsole();
  platform::console::ClearScreen();
  kit::ResetKit();
  FillGuards();
  std::size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const uint8_t control = next();
    const std::size_t length = std::min<std::size_t>(control >> 1, size - i);
    const std::string_view body(reinterpret_cast<const char*>(data + i), length);
    i += length;
    if ((control & 1) != 0) {
      std::string sequence = "[";
      sequence += body;
      sequence.push_back(kTerminators[next() % kTerminators.size()]);
      kit::LocalAnsi(sequence);
    } else {
      platform::console::Write(body);
    }
    CheckState();
  }
  CheckGuards();
  return 0;
}
