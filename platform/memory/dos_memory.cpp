// DOS's memory in the real-mode model: the interrupt vector table, DOS's own area (the
// list of lists, the EMM device header, the XMS entry), and conventional memory as a
// chain of memory control blocks holding the program's environment block and its main
// block, PSP first.
//
// An MCB is the paragraph before its block: byte 0 'M' (another follows) or 'Z' (the
// last), word 1 the owner's PSP (0 free), word 3 the size in paragraphs, bytes 8-15 the
// owner's name. Allocation is first fit; adjacent free blocks are merged as a scan meets
// them, as DOS does, not when a block is freed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/program_name.h"
#include "platform/machine/host_responder.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/dos_memory_internal.h"
#include "platform/memory/memory.h"

namespace platform::memory {
namespace {

using namespace detail;

constexpr uint8_t kMiddle = 'M';
constexpr uint8_t kLast = 'Z';
constexpr uint8_t kIret = 0xCF;
constexpr uint32_t kConventionalBytes = static_cast<uint32_t>(kMemoryTop) << 4;
constexpr uint32_t kEmsFrameBytes = 0x10000;
constexpr uint32_t kDefaultEmsKb = 8192;
constexpr uint32_t kDefaultXmsKb = 16384;
constexpr uint16_t kHandleCount = 20;
constexpr uint16_t kHandleTableOffset = 0x18;
constexpr uint16_t kEnvironmentOffset = 0x2C;
constexpr uint16_t kTailOffset = 0x80;
constexpr size_t kTailMax = 126;
constexpr uint16_t kDosBlocksDestroyed = 7;
constexpr uint16_t kInvalidBlock = 9;
// The handle table of a program DOS has just started: handles 0-2 on CON, 3 AUX, 4 PRN.
constexpr uint8_t kStartHandles[5] = {0x01, 0x01, 0x01, 0x00, 0x02};
// The hook-chain head of an XMS driver entry: jmp short $+5, nop, nop, nop, retf.
constexpr uint8_t kXmsEntryCode[6] = {0xEB, 0x03, 0x90, 0x90, 0x90, 0xCB};
constexpr char kEmmName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

struct MemoryState {
  bool started = false;
  uint16_t psp = 0;
};

MemoryState& State() {
  static MemoryState state;
  return state;
}

uint16_t Word(uint16_t segment, uint16_t offset) {
  const uint8_t* p = At(segment, offset);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void SetWord(uint16_t segment, uint16_t offset, uint16_t value) {
  uint8_t* p = At(segment, offset);
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

uint8_t Type(uint16_t mcb) {
  return *At(mcb, 0);
}
uint16_t Owner(uint16_t mcb) {
  return Word(mcb, 1);
}
uint16_t Size(uint16_t mcb) {
  return Word(mcb, 3);
}

void WriteMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size, std::string_view name) {
  uint8_t* p = At(mcb, 0);
  std::memset(p, 0, 16);
  p[0] = type;
  SetWord(mcb, 1, owner);
  SetWord(mcb, 3, size);
  std::memcpy(p + 8, name.data(), std::min<size_t>(name.size(), 8));
}

uint32_t KilobytesFrom(const char* name, uint32_t fallback, uint32_t most) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  uint64_t kb = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    kb = std::min<uint64_t>(kb * 10 + static_cast<uint64_t>(*c - '0'), most);
  }
  return static_cast<uint32_t>(kb);
}

// The MCB owner name DOS 4+ gives a program: its file name without extension.
std::string OwnerName(const std::string& dosPath) {
  std::string name = dosPath.substr(dosPath.find_last_of("\\:/") + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name.substr(0, 8);
}

// "NAME=value\0 ... \0", the word 0001h and the program's path, as DOS builds it. Strings
// past DOS's 32 KB are left out.
std::vector<uint8_t> EnvironmentBlock(const std::string& programPath) {
  std::vector<uint8_t> block;
  const size_t tailBytes = 1 + 2 + programPath.size() + 1;
  for (const std::string& entry : dos::Environment()) {
    if (block.size() + entry.size() + 1 + tailBytes > kEnvironmentMaxBytes) break;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  if (block.empty()) block.push_back(0);  // an empty environment still ends with two NULs
  block.push_back(0);
  block.push_back(0x01);
  block.push_back(0x00);
  block.insert(block.end(), programPath.begin(), programPath.end());
  block.push_back(0);
  return block;
}

// The command tail as DOS keeps it at PSP:80h: count, " arg arg", 0Dh.
std::string CommandTail() {
  std::string tail;
  for (const std::string& argument : Arguments()) {
    const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    tail += ' ';
    tail += quote ? "\"" + argument + "\"" : argument;
  }
  if (tail.size() > kTailMax) tail.resize(kTailMax);
  return tail;
}

void WritePsp(uint16_t psp, uint16_t environment) {
  uint8_t* p = At(psp, 0);
  std::memset(p, 0, 256);
  p[0] = 0xCD;  // INT 20h
  p[1] = 0x20;
  SetWord(psp, 0x02, kMemoryTop);
  // Terminate, Ctrl-Break and critical-error addresses: copies of vectors 22h-24h.
  for (uint16_t i = 0; i < 3; ++i) {
    SetWord(psp, static_cast<uint16_t>(0x0A + 4 * i),
            Word(0, static_cast<uint16_t>((0x22 + i) * 4)));
    SetWord(psp, static_cast<uint16_t>(0x0C + 4 * i),
            Word(0, static_cast<uint16_t>((0x22 + i) * 4 + 2)));
  }
  SetWord(psp, 0x16, psp);  // its own parent, as the first program of a machine
  std::memset(p + kHandleTableOffset, 0xFF, kHandleCount);
  std::memcpy(p + kHandleTableOffset, kStartHandles, sizeof kStartHandles);
  SetWord(psp, kEnvironmentOffset, environment);
  SetWord(psp, 0x32, kHandleCount);
  SetWord(psp, 0x34, kHandleTableOffset);
  SetWord(psp, 0x36, psp);
  SetWord(psp, 0x38, 0xFFFF);
  SetWord(psp, 0x3A, 0xFFFF);
  p[0x50] = 0xCD;  // INT 21h, RETF
  p[0x51] = 0x21;
  p[0x52] = 0xCB;
  std::memset(p + 0x5D, ' ', 11);  // two empty FCBs
  std::memset(p + 0x6D, ' ', 11);
  const std::string tail = CommandTail();
  p[kTailOffset] = static_cast<uint8_t>(tail.size());
  std::memcpy(p + kTailOffset + 1, tail.data(), tail.size());
  p[kTailOffset + 1 + tail.size()] = 0x0D;
}

void Start(bool clear) {
  MemoryState& s = State();
  s = MemoryState{};
  s.started = true;
  if (clear) {
    std::memset(At(0), 0, kConventionalBytes);
    std::memset(At(kEmsFrameSegment, 0), 0, kEmsFrameBytes);
  }
  const uint32_t emsKb = KilobytesFrom("VDOS_EMS_KB", kDefaultEmsKb, 32768);
  const uint32_t xmsKb = KilobytesFrom("VDOS_XMS_KB", kDefaultXmsKb, 65535);

  *At(kDosSegment, kIretOffset) = kIret;
  for (uint16_t vector = 0; vector < 256; ++vector) {
    SetWord(0, static_cast<uint16_t>(vector * 4), kIretOffset);
    SetWord(0, static_cast<uint16_t>(vector * 4 + 2), kDosSegment);
  }
  SetWord(kDosSegment, kListOfListsOffset - 2, kFirstMcb);

  // EMM device header: no next driver, a character device with IOCTL.
  SetWord(kEmmSegment, 0, 0xFFFF);
  SetWord(kEmmSegment, 2, 0xFFFF);
  SetWord(kEmmSegment, 4, 0xC000);
  SetWord(kEmmSegment, 6, kEmmEntryOffset);
  SetWord(kEmmSegment, 8, kEmmEntryOffset);
  *At(kEmmSegment, kEmmEntryOffset) = kIret;
  ResetEms(emsKb);
  if (EmsPresent()) {
    std::memcpy(At(kEmmSegment, kEmmNameOffset), kEmmName, sizeof kEmmName);
    SetWord(0, 0x67 * 4, kEmmEntryOffset);
    SetWord(0, 0x67 * 4 + 2, kEmmSegment);
  } else {
    std::memset(At(kEmmSegment, kEmmNameOffset), 0, sizeof kEmmName);
  }
  std::memcpy(At(kXmsSegment, kXmsEntryOffset), kXmsEntryCode, sizeof kXmsEntryCode);
  ResetXms(xmsKb);

  const std::string programPath = ProgramFileName();
  const std::vector<uint8_t> env = EnvironmentBlock(programPath);
  const auto envParagraphs = static_cast<uint16_t>((env.size() + 15) / 16);
  const uint16_t envMcb = kFirstMcb + 1 + kSystemParagraphs;
  const uint16_t mainMcb = envMcb + 1 + envParagraphs;
  const uint16_t freeMcb = mainMcb + 1 + kMainParagraphs;
  s.psp = mainMcb + 1;
  const std::string name = OwnerName(programPath);
  WriteMcb(kFirstMcb, kMiddle, kSystemOwner, kSystemParagraphs, "SC");
  WriteMcb(envMcb, kMiddle, s.psp, envParagraphs, "");
  std::memcpy(At(envMcb + 1, 0), env.data(), env.size());
  WriteMcb(mainMcb, kMiddle, s.psp, kMainParagraphs, name);
  WriteMcb(freeMcb, kLast, 0, static_cast<uint16_t>(kMemoryTop - freeMcb - 1), "");
  WritePsp(s.psp, envMcb + 1);
}

uint16_t FirstMcb() {
  return Word(kDosSegment, kListOfListsOffset - 2);
}

// The MCB after mcb, or false with 7 in error when the chain is broken there.
bool Next(uint16_t mcb, uint16_t& next, uint16_t& error) {
  const uint32_t end = static_cast<uint32_t>(mcb) + 1 + Size(mcb);
  if (end >= kMemoryTop) {
    error = kDosBlocksDestroyed;
    return false;
  }
  next = static_cast<uint16_t>(end);
  if (Type(next) != kMiddle && Type(next) != kLast) {
    error = kDosBlocksDestroyed;
    return false;
  }
  return true;
}

// Checks the whole chain and finds the block whose data starts at segment: 0, 7 for a
// broken chain, 9 when no block starts there.
uint16_t Find(uint16_t segment, uint16_t& found) {
  uint16_t mcb = FirstMcb();
  if (mcb >= kMemoryTop || (Type(mcb) != kMiddle && Type(mcb) != kLast)) return kDosBlocksDestroyed;
  bool seen = false;
  for (;;) {
    if (static_cast<uint32_t>(mcb) + 1 == segment) {
      found = mcb;
      seen = true;
    }
    if (Type(mcb) == kLast) {
      if (static_cast<uint32_t>(mcb) + 1 + Size(mcb) > kMemoryTop) return kDosBlocksDestroyed;
      return seen ? uint16_t{kDosOk} : kInvalidBlock;
    }
    uint16_t error = kDosOk;
    if (!Next(mcb, mcb, error)) return error;
  }
}

// Takes the free blocks right after mcb into it.
uint16_t Join(uint16_t mcb) {
  while (Type(mcb) == kMiddle) {
    uint16_t next = 0;
    uint16_t error = kDosOk;
    if (!Next(mcb, next, error)) return error;
    if (Owner(next) != 0) break;
    const uint32_t joined = static_cast<uint32_t>(Size(mcb)) + 1 + Size(next);
    *At(mcb, 0) = Type(next);
    SetWord(mcb, 3, static_cast<uint16_t>(joined));
  }
  return kDosOk;
}

// Cuts mcb to size paragraphs, the rest (if any) becoming a free block behind it.
void Split(uint16_t mcb, uint16_t size) {
  const uint16_t have = Size(mcb);
  if (have <= size) return;
  const auto rest = static_cast<uint16_t>(mcb + 1 + size);
  WriteMcb(rest, Type(mcb), 0, static_cast<uint16_t>(have - size - 1), "");
  *At(mcb, 0) = kMiddle;
  SetWord(mcb, 3, size);
}

// A driver switched off by its size leaves the call unanswered.
void EmsVector(Registers& regs) {
  EnsureMemoryStarted();
  if (EmsPresent()) EmsInterrupt(regs);
}

void XmsVector(Registers& regs) {
  EnsureMemoryStarted();
  if (XmsPresent()) XmsMultiplex(regs);
}

void InstallDrivers() {
  SetHostVectorHandler(0x67, &EmsVector);
  SetHostFunctionHandler(0x2F, 0x43, &XmsVector);
}

// The drivers answer on the bus from the program's start: a probe may come before any
// memory service is used.
const bool kDriversInstalled = (InstallDrivers(), true);

}  // namespace

namespace detail {
void EnsureMemoryStarted() {
  if (!State().started) Start(false);
}

uint16_t CheckChain() {
  uint16_t unused = 0;
  const uint16_t error = Find(0, unused);  // no block starts at segment 0
  return error == kInvalidBlock ? uint16_t{kDosOk} : error;
}
}  // namespace detail

void ResetMemory() {
  Start(true);
  InstallDrivers();
}

uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  EnsureMemoryStarted();
  largest = 0;
  uint16_t mcb = FirstMcb();
  if (mcb >= kMemoryTop || (Type(mcb) != kMiddle && Type(mcb) != kLast)) return kDosBlocksDestroyed;
  for (;;) {
    if (Owner(mcb) == 0) {
      if (const uint16_t error = Join(mcb); error != kDosOk) return error;
      if (Size(mcb) >= paragraphs) {
        Split(mcb, paragraphs);
        SetWord(mcb, 1, State().psp);
        std::memset(At(mcb, 8), 0, 8);
        segment = static_cast<uint16_t>(mcb + 1);
        return kDosOk;
      }
      largest = std::max(largest, Size(mcb));
    }
    if (Type(mcb) == kLast) return kDosInsufficientMemory;
    uint16_t error = kDosOk;
    if (!Next(mcb, mcb, error)) return error;
  }
}

uint16_t FreeMemory(uint16_t segment) {
  EnsureMemoryStarted();
  uint16_t mcb = 0;
  if (const uint16_t error = Find(segment, mcb); error != kDosOk) return error;
  SetWord(mcb, 1, 0);
  return kDosOk;
}

uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  EnsureMemoryStarted();
  uint16_t mcb = 0;
  if (const uint16_t error = Find(segment, mcb); error != kDosOk) return error;
  const uint16_t before = Size(mcb);
  if (const uint16_t error = Join(mcb); error != kDosOk) return error;
  if (Size(mcb) < paragraphs) {
    largest = Size(mcb);
    Split(mcb, before);  // a failed resize leaves the block as it was
    return kDosInsufficientMemory;
  }
  Split(mcb, paragraphs);
  return kDosOk;
}

void ListOfLists(uint16_t& segment, uint16_t& offset) {
  EnsureMemoryStarted();
  segment = kDosSegment;
  offset = kListOfListsOffset;
}

uint16_t CurrentPsp() {
  EnsureMemoryStarted();
  return State().psp;
}

void GetVector(uint8_t vector, uint16_t& segment, uint16_t& offset) {
  EnsureMemoryStarted();
  offset = Word(0, static_cast<uint16_t>(vector * 4));
  segment = Word(0, static_cast<uint16_t>(vector * 4 + 2));
}

void SetVector(uint8_t vector, uint16_t segment, uint16_t offset) {
  EnsureMemoryStarted();
  SetWord(0, static_cast<uint16_t>(vector * 4), offset);
  SetWord(0, static_cast<uint16_t>(vector * 4 + 2), segment);
}

void CallFar(uint16_t segment, uint16_t offset, Registers& regs) {
  EnsureMemoryStarted();
  if (segment == kXmsSegment && offset == kXmsEntryOffset && XmsPresent()) XmsDriver(regs);
}

}  // namespace platform::memory
