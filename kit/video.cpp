// The direct video writer: cells of the 80-column text screen at VideoSegment:VideoOffset.
// Offsets are 16-bit and wrap inside their segment, as a string move's index does.
// With SnowCheck on, every access to video memory waits for a retrace on the CGA status
// register (port 3DAh): bit 3 is the vertical retrace, bit 0 "display disabled", which
// is also set during each horizontal retrace.
#include "kit/video.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kit/session.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/memory.h"

namespace kit {
namespace {

constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kDisplayDisabled = 0x01;
constexpr uint16_t kRowBytes = 160;
constexpr uint16_t kCellBytes = 2;

bool SnowCheckOn() {
  return Session().SnowCheck;
}

// Returns at the start of a safe moment for one access: at once during the vertical
// retrace, otherwise at the beginning of a fresh horizontal retrace (one already under way
// may end before the access). Interrupts stay on here: nothing in this machine preempts.
void WaitForRetrace() {
  for (;;) {
    const uint8_t status = platform::PortIn(kStatusPort);
    if ((status & kVerticalRetrace) != 0) return;
    if ((status & kDisplayDisabled) == 0) break;
  }
  while ((platform::PortIn(kStatusPort) & kDisplayDisabled) == 0) {
  }
}

// Copies bytes between video memory and a buffer, a block at a time, wrapping the
// offset at the end of the segment.
void CopyFromVideo(uint16_t segment, uint16_t offset, uint8_t* buffer, uint32_t bytes) {
  while (bytes > 0) {
    const uint32_t chunk = std::min<uint32_t>(bytes, 0x10000u - offset);
    std::memcpy(buffer, platform::memory::At(segment, offset), chunk);
    buffer += chunk;
    bytes -= chunk;
    offset = static_cast<uint16_t>(offset + chunk);
  }
}

void CopyToVideo(const uint8_t* buffer, uint16_t segment, uint16_t offset, uint32_t bytes) {
  while (bytes > 0) {
    const uint32_t chunk = std::min<uint32_t>(bytes, 0x10000u - offset);
    std::memcpy(platform::memory::At(segment, offset), buffer, chunk);
    buffer += chunk;
    bytes -= chunk;
    offset = static_cast<uint16_t>(offset + chunk);
  }
}

uint8_t& VideoByte(uint16_t segment, uint16_t offset) {
  return *platform::memory::At(segment, offset);
}

// The two bytes of the cell at offset (the attribute's offset wraps like the character's).
void StoreCell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
  VideoByte(segment, offset) = character;
  VideoByte(segment, static_cast<uint16_t>(offset + 1)) = attribute;
}

}  // namespace

void CellAddress(uint8_t column, uint8_t row, uint16_t& segment, uint16_t& offset) {
  segment = Session().VideoSegment;
  offset = static_cast<uint16_t>(Session().VideoOffset + (row - 1) * kRowBytes +
                                 (column - 1) * kCellBytes);
}

void VideoWrite(uint8_t column, uint8_t row, uint8_t attribute, std::string_view text) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  CellAddress(column, row, segment, offset);
  const bool snowCheck = SnowCheckOn();
  if (!snowCheck && !text.empty() && offset + text.size() * kCellBytes <= 0x10000u &&
      platform::memory::Linear(segment, offset) + text.size() * kCellBytes <=
          platform::memory::kSize) {
    // Within the segment and the memory: the cells lie one after another.
    uint8_t* cell = platform::memory::At(segment, offset);
    for (const char c : text) {
      cell[0] = static_cast<uint8_t>(c);
      cell[1] = attribute;
      cell += kCellBytes;
    }
    return;
  }
  for (const char c : text) {
    if (snowCheck) WaitForRetrace();
    StoreCell(segment, offset, static_cast<uint8_t>(c), attribute);
    offset = static_cast<uint16_t>(offset + kCellBytes);
  }
}

void VideoWriteText(uint8_t column, uint8_t row, std::string_view text) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  CellAddress(column, row, segment, offset);
  const bool snowCheck = SnowCheckOn();
  if (!snowCheck && !text.empty() && offset + text.size() * kCellBytes <= 0x10000u &&
      platform::memory::Linear(segment, offset) + text.size() * kCellBytes <=
          platform::memory::kSize) {
    // Within the segment and the memory: the cells lie one after another, and four of
    // them at a time take their characters with the attributes kept.
    uint8_t* cell = platform::memory::At(segment, offset);
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kAttributes = 0xFF00FF00FF00FF00ull;
      for (; i + 4 <= text.size(); i += 4, cell += 4 * kCellBytes) {
        uint64_t cells = 0;
        std::memcpy(&cells, cell, sizeof cells);
        cells = (cells & kAttributes) | static_cast<uint64_t>(static_cast<uint8_t>(text[i])) |
                static_cast<uint64_t>(static_cast<uint8_t>(text[i + 1])) << 16 |
                static_cast<uint64_t>(static_cast<uint8_t>(text[i + 2])) << 32 |
                static_cast<uint64_t>(static_cast<uint8_t>(text[i + 3])) << 48;
        std::memcpy(cell, &cells, sizeof cells);
      }
    }
    for (; i < text.size(); ++i, cell += kCellBytes) *cell = static_cast<uint8_t>(text[i]);
    return;
  }
  for (const char c : text) {
    if (snowCheck) WaitForRetrace();
    VideoByte(segment, offset) = static_cast<uint8_t>(c);
    offset = static_cast<uint16_t>(offset + kCellBytes);
  }
}

void VideoReadCells(uint16_t segment, uint16_t offset, uint8_t* buffer, uint16_t count) {
  if (!SnowCheckOn()) {
    CopyFromVideo(segment, offset, buffer, static_cast<uint32_t>(count) * kCellBytes);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) {
    WaitForRetrace();
    const uint8_t character = VideoByte(segment, offset);
    const uint8_t attribute = VideoByte(segment, static_cast<uint16_t>(offset + 1));
    buffer[0] = character;
    buffer[1] = attribute;
    buffer += kCellBytes;
    offset = static_cast<uint16_t>(offset + kCellBytes);
  }
}

void VideoWriteCells(const uint8_t* buffer, uint16_t segment, uint16_t offset, uint16_t count) {
  if (!SnowCheckOn()) {
    CopyToVideo(buffer, segment, offset, static_cast<uint32_t>(count) * kCellBytes);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t character = buffer[0];  // fetched before the wait
    const uint8_t attribute = buffer[1];
    WaitForRetrace();
    StoreCell(segment, offset, character, attribute);
    buffer += kCellBytes;
    offset = static_cast<uint16_t>(offset + kCellBytes);
  }
}

}  // namespace kit
