// Multi-node files of the BBS: its system directory, USERON.BBS node records, this
// caller's node, and the RAXIT semaphore that asks the door to leave.
#pragma once

#include <cstdint>
#include <string>

#include "kit/short_string.h"

namespace kit {

struct NodeLine {
  ShortString<35> Name;
  ShortString<35> Handle;
  int16_t Line = -1;
  uint16_t Baud = 0;
  ShortString<25> City;
  ShortString<20> Status;
  bool Bit0 = false;
  bool Bit1 = false;
  bool Bit2 = false;
  bool Bit3 = false;
  bool Bit6 = true;
  bool MsgFile = false;
};

std::string GetSysDir();
void LineInfo(NodeLine& line, uint8_t node);
int16_t MaxNodes();
int16_t GetNode();
// Ends the program with reason 8 when the BBS asks this node to leave.
void RaxitCheckSemaphore();

}  // namespace kit
