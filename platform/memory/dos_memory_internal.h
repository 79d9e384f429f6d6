// Inner workings shared by the memory services (not for the system): where DOS's own
// structures lie in the memory model, the lazy start of the model, and the EMS and XMS
// drivers' entry points and resets.
#pragma once

#include <cstdint>

#include "platform/machine/interrupts.h"

namespace platform::memory::detail {

// Below the chain: DOS's own area. An interrupt-return byte every unclaimed vector
// points at, the list of lists (its word at -2 names the first MCB), the expanded
// memory manager's device header and the extended memory driver's entry.
constexpr uint16_t kDosSegment = 0x0070;
constexpr uint16_t kIretOffset = 0x0000;
constexpr uint16_t kListOfListsOffset = 0x0026;
constexpr uint16_t kEmmSegment = 0x00C0;  // device header; its name at offset 0Ah
constexpr uint16_t kEmmNameOffset = 0x000A;
constexpr uint16_t kEmmEntryOffset = 0x0012;
constexpr uint16_t kXmsSegment = 0x00C8;
constexpr uint16_t kXmsEntryOffset = 0x0000;

// The chain: a block of DOS's own first, then the program's environment and its main
// block, then free memory up to the end of conventional memory.
constexpr uint16_t kFirstMcb = 0x0100;
constexpr uint16_t kSystemParagraphs = 0x003F;
constexpr uint16_t kSystemOwner = 0x0008;
constexpr uint16_t kMemoryTop = 0xA000;
// The program's main block, PSP included: 64 KB, about what a door of this kind takes
// once it has shrunk to its code, data, stack and heap.
constexpr uint16_t kMainParagraphs = 0x1000;
constexpr uint32_t kEnvironmentMaxBytes = 0x8000;  // DOS's 32 KB limit

// The EMS page frame: four 16 KB windows above the video memory.
constexpr uint16_t kEmsFrameSegment = 0xE000;

// Lays the model out the first time any memory or process service is used.
void EnsureMemoryStarted();
// 0 when the chain runs intact from the first MCB to a last block ending at A000h, else 7.
uint16_t CheckChain();

// EMS (INT 67h) and XMS (INT 2Fh 43h and the driver entry).
void ResetEms(uint32_t kilobytes);
bool EmsPresent();
void EmsInterrupt(Registers& regs);
void ResetXms(uint32_t kilobytes);
bool XmsPresent();
void XmsMultiplex(Registers& regs);
void XmsDriver(Registers& regs);

}  // namespace platform::memory::detail
