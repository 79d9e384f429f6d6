// DOS memory and process services over the real-mode memory model (platform/memory.h):
// the memory-control-block chain of conventional memory with the program's PSP, its
// environment block and its main block (functions 48h, 49h, 4Ah, 52h, 62h), interrupt
// vectors (25h, 35h); load and execute (4B00h, 4Dh) are exec's (platform/exec/load_exec.h).
// Expanded memory (INT 67h, "EMMXXXX0") and extended memory (INT 2Fh
// 4300h/4310h and the driver entry, reached with CallFar) answer through the interrupt
// bus with sizes from VDOS_EMS_KB and VDOS_XMS_KB.
// They share platform::memory with the model itself: the chain, the vector table and the
// drivers' areas are bytes of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine/interrupts.h"

namespace platform::memory {

// 48h: on failure (error 8) largest is the largest free block in paragraphs.
uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
// 49h.
uint16_t FreeMemory(uint16_t segment);
// 4Ah: on failure (error 8) largest is the most the block can grow to.
uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// 52h: ES:BX of the list of lists; the word at ES:BX-2 is the first MCB's segment.
void ListOfLists(uint16_t& segment, uint16_t& offset);
// 62h: the running program's PSP (its main block starts there; its MCB is PSP - 1).
uint16_t CurrentPsp();

// 35h / 25h.
void GetVector(uint8_t vector, uint16_t& segment, uint16_t& offset);
void SetVector(uint8_t vector, uint16_t segment, uint16_t offset);

// Lays the memory model out afresh, as at the program's start (vectors, DOS's area, the
// chain with the environment block and the PSP), reads VDOS_EMS_KB and VDOS_XMS_KB again
// and empties both drivers. For tests; the services start by themselves on first use.
void ResetMemory();

// A far call into a driver entry point in the memory model (the XMS driver's entry from
// INT 2Fh 4310h), with the register record as the driver sees it.
void CallFar(uint16_t segment, uint16_t offset, Registers& regs);

}  // namespace platform::memory
