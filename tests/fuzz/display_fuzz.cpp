// Fuzzes the display of answer.hlp and other display files: ctrl-F and ctrl-K codes
// (with their EXITINFO values read from the record image), colour codes, waits, page
// pauses and ANSI sequences, in local mode on a virtual clock with keys typed from the
// input. Properties: the call returns, or ends through the watchdog's time limit; the
// cursor stays on the screen; nothing outside the 80 x 25 cells of video memory changes.
//
// Input: byte 0 the settings, byte 1 the screen length, bytes 2-3 how many bytes go to
// the EXITINFO image, then the image, the keys (up to a NUL) and the file.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/exit.h"
#include "kit/file_display.h"
#include "kit/input.h"
#include "kit/kit_state.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/termination.h"
#include "platform/base/clock.h"
#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/console/seam.h"
#include "platform/dos/dos.h"
#include "platform/memory/memory.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct ProgramEnded {
  int code;
};

[[noreturn]] void ThrowProgramEnded(int code) {
  throw ProgramEnded{code};
}

constexpr uint32_t kCells = platform::memory::Linear(0xB800, 0);
constexpr uint32_t kCellBytes = 80 * 25 * 2;
constexpr uint32_t kGuardBytes = 4096;
constexpr uint8_t kGuard = 0x5A;

std::string gDir;
std::string gDosDir;
platform::VirtualClock gClock{{2026, 12, 22, 2, 12, 0, 0, 0}};

void FillGuards() {
  std::memset(platform::memory::At(kCells - kGuardBytes), kGuard, kGuardBytes);
  std::memset(platform::memory::At(kCells + kCellBytes), kGuard, kGuardBytes);
}

void CheckScreen() {
  for (uint32_t i = 0; i < kGuardBytes; ++i) {
    if (*platform::memory::At(kCells - kGuardBytes + i) != kGuard) std::abort();
    if (*platform::memory::At(kCells + kCellBytes + i) != kGuard) std::abort();
  }
  const uint8_t column = platform::console::CursorColumn();
  const uint8_t row = platform::console::CursorRow();
  if (column < 1 || column > 80 || row < 1 || row > 25) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VDOS_CONSOLE", "none", 1);
  gDir = fuzzsupport::MakeScratchDir("fd");
  platform::dos::Reset();
  if (platform::dos::DosPathOf(gDir, gDosDir) != platform::kDosOk) std::abort();
  platform::InstallClock(&gClock);
  platform::SetProcessEnd(ThrowProgramEnded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t settings = data[0];
  const uint8_t screenLength = data[1];
  const std::size_t imageBytes =
      std::min<std::size_t>(static_cast<std::size_t>(data[2] | (data[3] << 8)), size - 4);
  const uint8_t* image = data + 4;
  std::string rest(reinterpret_cast<const char*>(data) + 4 + imageBytes, size - 4 - imageBytes);
  const std::size_t nul = rest.find('\0');
  const std::string keys = nul == std::string::npos ? std::string() : rest.substr(0, nul);
  const std::string file = nul == std::string::npos ? rest : rest.substr(nul + 1);
  std::ofstream(gDir + "/SHOW.TXT", std::ios::binary | std::ios::trunc) << file;

  gClock = platform::VirtualClock{{2026, 12, 22, 2, 12, 0, 0, 0}};
  platform::console::ResetConsole();
  platform::console::ClearScreen();
  kit::ResetKit();
  kit::DoorSession& s = kit::Session();
  s.LocalMode = true;
  s.ReadExitInfo = false;
  s.TimeLeft = 2;
  s.AnsiGraphics = (settings & 0x01) != 0;
  s.ScreenLength = screenLength;
  std::memcpy(s.ExitInfo.data(), image, std::min(imageBytes, s.ExitInfo.size()));
  kit::ResetOutput();
  kit::ResetLocalAnsi();
  kit::ClearStatusLines();
  kit::ResetWatchdog();
  kit::WatchdogTick();
  s.StatusBarOn = (settings & 0x02) != 0;
  platform::console::TypeKeys(keys);
  FillGuards();
  const uint8_t pauseMode = (settings >> 2) & 0x03;
  const uint8_t promptColour = (settings & 0x10) != 0 ? 14 : 0;
  const uint8_t textColour = (settings >> 5) * 2;
  try {
    kit::ShowFile(textColour, pauseMode, promptColour, "SHOW.TXT", gDosDir);
  } catch (const ProgramEnded& end) {
    if (end.code != kit::kTimeLimit) std::abort();
  }
  CheckScreen();
  return 0;
}
