// Display throughput on the local screen: 1 MB of ANSI art (CP437 blocks, colour
// sequences, cursor moves, CR LF lines) sent through kit::Display in local mode to the
// in-memory screen, against a plain loop copying the same bytes into the 4000-byte cell
// array at B800h in the same run (rounds alternate; the best round of each counts).
// Prints both rates and their ratio (goal: 0.25 or more).
//
//   build/bin/bench_display [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/output.h"
#include "kit/session.h"
#include "platform/base/ansi.h"
#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/memory/memory.h"

namespace {

constexpr std::size_t kArtBytes = 1 << 20;
constexpr std::size_t kChunkMax = 255;  // Display's texts are short strings
constexpr uint32_t kCellBytes = 4000;

// A small fixed generator, so every run draws the same picture.
struct Lcg {
  uint32_t state = 0x1234567u;
  uint32_t Next(uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  }
};

constexpr unsigned char kBlocks[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, ' '};
constexpr std::string_view kColours[] = {"\x1B[0;1;33;40m", "\x1B[1;5;37;44m", "\x1B[0;0;36;40m",
                                         "\x1B[0;1;31;41m", "\x1B[0;0;32;40m", "\x1B[1;5;35;46m"};

std::string MakeArt() {
  Lcg random;
  std::string art;
  art.reserve(kArtBytes + 256);
  int line = 0;
  while (art.size() < kArtBytes) {
    if (line % 25 == 0) {
      art += "\x1B[" + std::to_string(1 + random.Next(24)) + ";" +
             std::to_string(1 + random.Next(10)) + "H";
    }
    int column = 0;
    while (column < 78) {
      const uint32_t pick = random.Next(100);
      if (pick < 6) {
        art += kColours[random.Next(std::size(kColours))];
      } else if (pick < 8 && column < 70) {
        const uint32_t skip = 1 + random.Next(5);
        art += "\x1B[" + std::to_string(skip) + "C";
        column += static_cast<int>(skip);
      } else {
        const char block = static_cast<char>(kBlocks[random.Next(std::size(kBlocks))]);
        const uint32_t run = 1 + random.Next(6);
        for (uint32_t i = 0; i < run && column < 78; ++i, ++column) art += block;
      }
    }
    art += "\r\n";
    ++line;
  }
  art.resize(kArtBytes);
  // The cut may have opened a sequence: end on plain bytes.
  if (const auto esc = art.rfind('\x1B'); esc != std::string::npos && art.size() - esc < 16) {
    art.resize(esc);
  }
  return art;
}

// Pieces of at most kChunkMax bytes, each ending outside any escape sequence.
std::vector<std::string_view> Chunks(std::string_view art) {
  std::vector<std::string_view> chunks;
  while (!art.empty()) {
    std::size_t take = std::min(kChunkMax, art.size());
    if (take < art.size()) {
      const std::size_t esc = art.substr(0, take).rfind('\x1B');
      if (esc != std::string_view::npos) {
        const std::size_t end = art.find_first_of(platform::ansi::kFinalBytes, esc);
        if (end == std::string_view::npos || end >= take) take = esc;
      }
    }
    chunks.push_back(art.substr(0, take));
    art.remove_prefix(take);
  }
  return chunks;
}

double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  setenv("VDOS_CONSOLE", "none", 1);
  platform::VirtualClock clock;
  platform::InstallClock(&clock);
  kit::Session().LocalMode = true;
  kit::Session().AnsiGraphics = true;

  const std::string art = MakeArt();
  const std::vector<std::string_view> chunks = Chunks(art);
  std::printf("%zu bytes of ANSI art in %zu Display calls, best of %d rounds\n", art.size(),
              chunks.size(), rounds);

  const auto display = [&] {
    for (std::string_view chunk : chunks) kit::Display(chunk, "NoCrLf", 0, 7, 0);
  };
  uint8_t* cells = platform::memory::At(0xB800, 0);
  const auto copy = [&] {
    uint32_t at = 0;
    for (char c : art) {
      cells[at] = static_cast<uint8_t>(c);
      cells[at + 1] = 0x07;
      at += 2;
      if (at == kCellBytes) at = 0;
    }
    // Keeps the loop from being folded away.
    asm volatile("" : : "r"(cells) : "memory");
  };
  // Rounds alternate so that both sides see the same machine; the best of each counts,
  // as other load only ever makes a round slower.
  double displaySeconds = 1e9;
  double copySeconds = 1e9;
  for (int i = 0; i < rounds; ++i) {
    displaySeconds = std::min(displaySeconds, Seconds(display));
    copySeconds = std::min(copySeconds, Seconds(copy));
  }

  // For information: the same with the host clock, which the watchdog reads twice per call.
  platform::InstallClock(nullptr);
  double hostClockSeconds = 1e9;
  for (int i = 0; i < rounds; ++i) hostClockSeconds = std::min(hostClockSeconds, Seconds(display));
  platform::InstallClock(&clock);

  const double mb = static_cast<double>(art.size()) / 1e6;
  const double displayRate = mb / displaySeconds;
  const double copyRate = mb / copySeconds;
  const double ratio = displayRate / copyRate;
  std::printf("Display (local, memory screen): %10.1f MB/s\n", displayRate);
  std::printf("plain copy into the cells:      %10.1f MB/s\n", copyRate);
  std::printf("(Display with the host clock:   %10.1f MB/s)\n", mb / hostClockSeconds);
  std::printf("ratio: %.3f (goal: at least 0.25) %s\n", ratio, ratio >= 0.25 ? "MET" : "NOT MET");
  platform::InstallClock(nullptr);
  return 0;
}
