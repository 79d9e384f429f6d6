// The direct video writer: characters and cells straight into text video memory at
// VideoSegment:VideoOffset (80 columns of 160 bytes), without moving the cursor,
// scrolling or clipping; snow-safe (retrace-synchronised) when SnowCheck is on.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

void VideoWrite(uint8_t column, uint8_t row, uint8_t attribute, std::string_view text);
void VideoWriteText(uint8_t column, uint8_t row, std::string_view text);
// Cell copies between video memory (segment:offset) and a buffer of count cells.
void VideoReadCells(uint16_t segment, uint16_t offset, uint8_t* buffer, uint16_t count);
void VideoWriteCells(const uint8_t* buffer, uint16_t segment, uint16_t offset, uint16_t count);
// VideoSegment:VideoOffset + (row - 1) * 160 + (column - 1) * 2.
void CellAddress(uint8_t column, uint8_t row, uint16_t& segment, uint16_t& offset);

}  // namespace kit
