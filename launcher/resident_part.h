// The resident part: the first 58h paragraphs of the door's main block, counted from the
// PSP, that stay in memory while the child runs. This header fixes its layout (offsets
// from the PSP), the launcher state record copied into it, the block descriptors of the
// swap stream, the memory-control-block fields, and the stub's block re-creation.
#pragma once

#include <array>
#include <cstdint>

namespace launcher::resident {

constexpr uint16_t kParagraphs = 0x58;  // 1408 bytes including the PSP
constexpr uint16_t kBytes = kParagraphs * 16;

// Offsets from the PSP.
constexpr uint16_t kHandleTable = 0x0018;
constexpr uint16_t kEnvironmentSegment = 0x002C;
constexpr uint16_t kHandleCount = 0x0032;
constexpr uint16_t kHandleTableAddress = 0x0034;
constexpr uint16_t kSaveAreaStart = 0x005C;
constexpr uint16_t kDoorStack = 0x005C;
constexpr uint16_t kFirstFcb = 0x0060;
constexpr uint16_t kSecondFcb = 0x0070;
constexpr uint16_t kOwnTail = 0x0080;
constexpr uint16_t kExecBlock = 0x0082;
constexpr uint16_t kStubStackPointer = 0x0090;
constexpr uint16_t kSavedDivideVector = 0x0092;
constexpr uint16_t kSavedHandleTable = 0x0096;
constexpr uint16_t kSavedHandleCount = 0x00AA;
constexpr uint16_t kSavedHandleAddress = 0x00AC;
constexpr uint16_t kSavedEntries5To10 = 0x00B0;
constexpr uint16_t kSavedStdDuplicates = 0x00B6;
constexpr uint16_t kProgramPath = 0x00BC;
constexpr uint16_t kProgramPathSize = 82;
constexpr uint16_t kChildTail = 0x010E;
constexpr uint16_t kStubStackTop = 0x028E;
constexpr uint16_t kStateRecord = 0x028F;
constexpr uint16_t kCurrentDescriptor = 0x02F3;
constexpr uint16_t kXmsMoveRequest = 0x0303;
constexpr uint16_t kExecResult = 0x0313;
constexpr uint16_t kExecFlags = 0x0315;
constexpr uint16_t kRecreateAddress = 0x0317;
constexpr uint16_t kStubCode = 0x031A;
constexpr uint16_t kIretInstruction = 0x0405;
constexpr uint16_t kStubEntry = 0x0406;
constexpr uint16_t kReadBackCode = 0x04D0;
constexpr uint16_t kOverrideEnvironment = 0x0580;
constexpr uint16_t kSaveAreaSize = kOverrideEnvironment - kSaveAreaStart;  // 1316
static_assert(kSaveAreaSize == 1316);
static_assert(kStateRecord + 100 == kCurrentDescriptor);
static_assert(kCurrentDescriptor + 16 == kXmsMoveRequest);
static_assert(kXmsMoveRequest + 16 == kExecResult);

constexpr uint16_t kHandleEntries = 20;
constexpr uint8_t kNoFile = 0xFF;

// Where the main block's saved data starts, counted from its MCB.
constexpr uint16_t kMainDataOffset = 0x0590;

enum class StoreKind : int8_t {
  kNoSwap = 0,
  kEms = 1,
  kXms = 2,
  kFile = 4,
  kNone = -1,
  kLayoutError = -2,
};

constexpr std::size_t kSwapNameSize = 81;
constexpr std::size_t kStateRecordSize = 100;

// The launcher state, copied as one record to PSP:028Fh before the run.
struct LauncherState {
  uint16_t xmsEntryOffset = 0;
  uint16_t xmsEntrySegment = 0;
  uint16_t firstOwnedBlock = 0;
  uint16_t mainBlock = 0;
  uint16_t environmentBlock = 0;
  uint16_t keptBlock = 0;
  uint16_t emsPageFrame = 0;
  uint16_t storeHandle = 0;
  uint16_t furtherBlocks = 0;
  StoreKind storeKind = StoreKind::kNone;
  std::array<char, kSwapNameSize> swapName{};

  void Store(uint8_t* record) const;
};

constexpr std::size_t kDescriptorSize = 16;

struct BlockDescriptor {
  uint16_t mcb = 0;
  uint16_t size = 0;        // from the MCB, without it
  uint16_t dataOffset = 0;  // from the MCB segment
  uint16_t paragraphs = 0;  // saved
  uint16_t following = 0;   // further blocks behind this one in the store

  void Store(uint8_t* bytes) const;
  static BlockDescriptor Load(const uint8_t* bytes);
};

// Little-endian words in the memory model.
uint16_t Peek16(uint16_t segment, uint16_t offset);
void Poke16(uint16_t segment, uint16_t offset, uint16_t value);

// Memory-control-block fields: type letter 'M' or 'Z', owner PSP (0 = free), size.
constexpr uint8_t kMcbMiddle = 'M';
constexpr uint8_t kMcbLast = 'Z';
uint8_t McbType(uint16_t mcb);
uint16_t McbOwner(uint16_t mcb);
uint16_t McbSize(uint16_t mcb);
void SetMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size);
inline uint16_t NextMcb(uint16_t mcb) {
  return static_cast<uint16_t>(mcb + McbSize(mcb) + 1);
}

// The re-creation routine: makes a free block of exactly `size` paragraphs whose MCB is
// at `wanted`, walking from scanStart, cutting and merging free blocks as needed. The
// header is then left for the caller to overwrite with the saved one. False when the
// chain does not allow it.
bool RecreateBlock(uint16_t scanStart, uint16_t wanted, uint16_t size);

}  // namespace launcher::resident
