// RunCommand: resolves the program, takes the redirections out of the tail, chooses
// chain, no-swap or swapping mode, writes the door's memory image to a swap store,
// gives the blocks back to DOS, runs the child from the resident part, re-creates the
// blocks at their old addresses and reads the image back.
//
// The memory image is the memory model's bytes: the main block from PSP:0580h to its
// end and every further block the PSP owns, MCB included. The stub's steps run as
// native code here, but on the model's chain and with the resident part's layout.
#include "launcher/swap_exec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/command_resolution.h"
#include "launcher/launcher_state.h"
#include "launcher/redirection.h"
#include "launcher/resident_part.h"
#include "launcher/swap_store.h"
#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/exec/load_exec.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"
#include "platform/memory/program_code.h"

namespace launcher {
namespace {

using namespace resident;

constexpr std::size_t kMaxText = 255;
constexpr std::size_t kMaxSwapDirectory = 68;  // CreateUnique needs 13 of the 81 bytes
constexpr std::string_view kUniqueSeed = "$$AAAAAA.AAA";
constexpr uint16_t kAllParagraphs = 0xFFFF;
constexpr uint8_t kDivideErrorVector = 0x00;
// Every store ends the same way: a code of 0 would tell the BBS the door ended normally.
constexpr int kSwappedOutFailure = 255;

// With kChain the door ends together with the child, with kNoSwap it stays in memory, and with
// kSwap its memory is stored, freed and brought back.
enum class Mode { kChain, kNoSwap, kSwap };

struct DosVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

DosVersion QueryDosVersion() {
  platform::Registers regs;
  // Function 30h returns the major version in AL and the minor in AH.
  regs.ax = 0x3000;
  platform::Intr(0x21, regs);
  return {regs.al(), regs.ah()};
}

// The part that stays while the child runs must end below the launcher's code.
bool LayoutOk() {
  return platform::memory::CodeSegment() - platform::memory::CurrentPsp() > kParagraphs;
}

DoorVectorSet ReadVectors() {
  DoorVectorSet v{};
  for (std::size_t i = 0; i < kDoorVectors.size(); ++i) {
    platform::memory::GetVector(kDoorVectors[i], v[i].segment, v[i].offset);
  }
  return v;
}

void WriteVectors(const DoorVectorSet& v) {
  for (std::size_t i = 0; i < kDoorVectors.size(); ++i) {
    platform::memory::SetVector(kDoorVectors[i], v[i].segment, v[i].offset);
  }
}

bool OnReadOnlyDrive(const std::string& full) {
  bool readOnly = false;
  // Drive numbers start at 1, so "C:\TMP\" gives 3.
  const auto drive = static_cast<uint8_t>((full[0] & ~0x20) - 'A' + 1);
  return platform::dos::IsReadOnlyDrive(drive, readOnly) == platform::kDosOk && readOnly;
}

// The first directory of TMP, TEMP, .\ and \ that is a writable directory. A drive's root
// carries no attributes, so a read-only drive (the interpreter's Z:) is asked as a whole.
bool FindSwapDir(std::string& swapName) {
  const std::string candidates[] = {GetEnvVar("TMP"), GetEnvVar("TEMP"), ".\\", "\\"};
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    PathParts parts;
    std::string full;
    // Option 0 folds a directory typed without a final separator into Directory, so TMP=C:\TMP
    // comes back as "C:\TMP\".
    const int16_t flags = CheckPath(candidate, 0, parts, full);
    if (flags <= 0 || (flags & pathbit::kDirectoryAttr) == 0 ||
        (flags & pathbit::kReadOnlyAttr) != 0)
      continue;
    if (full.size() > kMaxSwapDirectory || OnReadOnlyDrive(full)) continue;
    swapName = full;
    return true;
  }
  return false;
}

// DOS below 3: counts the name up until no such file exists. False when every name the
// six and three letters can spell is taken.
bool MakeUniqueName(std::string& name) {
  // In "C:\TMP\$$AAAAAA.AAA" this is 19 - 12 + 2 = 9, the first A.
  const std::size_t firstLetter = name.size() - kUniqueSeed.size() + 2;  // after "$$"
  std::size_t index = name.size() - 1;
  while (FileExists(name)) {
    // A letter that has reached 'Z' stays there and the one to its left counts on, so ".AAZ" is
    // followed by ".ABZ". The second step back jumps over the dot.
    if (static_cast<unsigned char>(name[index]) >= 'Z') {
      if (index == firstLetter) return false;
      --index;
      if (name[index] == '.') --index;
    }
    ++name[index];
  }
  return true;
}

// Chain walks stop at the first header that fails this test, so a damaged chain ends them.
bool ValidMcb(uint16_t mcb) {
  return McbType(mcb) == kMcbMiddle || McbType(mcb) == kMcbLast;
}

uint16_t FirstDosMcb(uint16_t mainBlock) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  platform::memory::ListOfLists(segment, offset);
  const uint16_t first = Peek16(segment, static_cast<uint16_t>(offset - 2));
  return McbType(first) == kMcbMiddle ? first : mainBlock;
}

// The census of PrepareSwap: main, environment and kept blocks, scan start.
void CountBlocks(bool keepEnvironment, LauncherState& state) {
  const uint16_t psp = platform::memory::CurrentPsp();
  state.mainBlock = static_cast<uint16_t>(psp - 1);
  state.environmentBlock = static_cast<uint16_t>(Peek16(psp, kEnvironmentSegment) - 1);
  state.keptBlock = keepEnvironment ? state.environmentBlock : 0;
  state.firstOwnedBlock = FirstDosMcb(state.mainBlock);
}

int16_t PrepareSwap(uint16_t flags, const std::string& swapName) {
  LauncherState& state = Launcher().executor.state;
  state = LauncherState{};
  CountBlocks((flags & storeflag::kKeepEnvironment) != 0, state);
  if (!LayoutOk()) {
    state.storeKind = StoreKind::kLayoutError;
    return static_cast<int16_t>(StoreKind::kLayoutError);
  }
  const uint16_t psp = platform::memory::CurrentPsp();
  uint32_t total = McbSize(state.mainBlock) - kParagraphs;
  const uint16_t scanStart = state.firstOwnedBlock;
  bool firstSeen = false;
  for (uint16_t mcb = scanStart; ValidMcb(mcb); mcb = NextMcb(mcb)) {
    if (McbOwner(mcb) == psp && mcb != state.keptBlock) {
      if (!firstSeen) state.firstOwnedBlock = mcb;
      firstSeen = true;
      if (mcb != state.mainBlock) {
        total += McbSize(mcb) + 2;
        ++state.furtherBlocks;
      }
    }
    if (McbType(mcb) == kMcbLast) break;
  }
  return static_cast<int16_t>(ReserveStore(flags, swapName, total, state));
}

// The next block owned by the PSP after `after`, skipping the main and kept blocks.
bool NextOwnedBlock(const LauncherState& state, uint16_t psp, uint16_t after, uint16_t& found) {
  for (uint16_t mcb = state.firstOwnedBlock; ValidMcb(mcb); mcb = NextMcb(mcb)) {
    // Comparing addresses makes the walk resumable: passing the last block found yields the next
    // higher one, and 0 starts from the beginning.
    if (mcb > after && McbOwner(mcb) == psp && mcb != state.mainBlock && mcb != state.keptBlock) {
      found = mcb;
      return true;
    }
    if (McbType(mcb) == kMcbLast) break;
  }
  return false;
}

uint32_t LinearOf(uint16_t mcb, uint16_t offset) {
  // A segment counts 16-byte paragraphs, so 1234h:0010h is 12350h.
  return (static_cast<uint32_t>(mcb) << 4) + offset;
}

// Writes the image: the main block's data, then descriptor and block for each further
// block. A failure releases the store.
uint16_t WriteImage(SwapStream& stream, uint16_t psp) {
  LauncherState& state = Launcher().executor.state;
  const uint16_t mainSize = McbSize(state.mainBlock);
  BlockDescriptor current{state.mainBlock, mainSize, kMainDataOffset,
                          static_cast<uint16_t>(mainSize - kParagraphs), state.furtherBlocks};
  uint16_t previous = 0;
  for (;;) {
    const bool more = current.following > 0;
    BlockDescriptor next;
    if (more) {
      uint16_t mcb = 0;
      if (!NextOwnedBlock(state, psp, previous, mcb)) {
        stream.Release();
        return runresult::kBlockLost;
      }
      previous = mcb;
      next = {mcb, McbSize(mcb), 0, static_cast<uint16_t>(McbSize(mcb) + 1),
              static_cast<uint16_t>(current.following - 1)};
    }
    if (!stream.Write(LinearOf(current.mcb, current.dataOffset), current.paragraphs)) {
      stream.Release();
      return runresult::kImageWriteFailed;
    }
    if (!more) break;
    next.Store(platform::memory::At(psp, kCurrentDescriptor));
    if (!stream.Write(LinearOf(psp, kCurrentDescriptor), 1)) {
      stream.Release();
      return runresult::kImageWriteFailed;
    }
    current = next;
  }
  if (!stream.FinishWriting()) {
    stream.Release();
    return runresult::kImageWriteFailed;
  }
  return 0;
}

[[noreturn]] void EndSwappedOut() {
  // The door's memory is no longer in place at this point, so there is no caller to return to.
  platform::EndProcess(kSwappedOutFailure);
}

// The read-back routine: main block, then each further block re-created at its address.
void ReadImage(SwapStream& stream, uint16_t psp) {
  LauncherState& state = Launcher().executor.state;
  if (!stream.StartReading()) {
    stream.Release();
    EndSwappedOut();
  }
  const BlockDescriptor main = BlockDescriptor::Load(platform::memory::At(psp, kCurrentDescriptor));
  bool ok = stream.Read(LinearOf(main.mcb, main.dataOffset), main.paragraphs);
  uint16_t remaining = main.following;
  uint16_t scanStart = state.firstOwnedBlock;
  while (ok && remaining > 0) {
    ok = stream.Read(LinearOf(psp, kCurrentDescriptor), 1);
    if (!ok) break;
    const BlockDescriptor block =
        BlockDescriptor::Load(platform::memory::At(psp, kCurrentDescriptor));
    ok = RecreateBlock(scanStart, block.mcb, block.size) &&
         stream.Read(LinearOf(block.mcb, 0), block.paragraphs);
    if (!ok) break;
    scanStart = block.mcb;
    if (block.mcb == state.environmentBlock) {
      Poke16(psp, kEnvironmentSegment, static_cast<uint16_t>(block.mcb + 1));
    }
    remaining = block.following;
  }
  stream.Release();
  if (!ok) EndSwappedOut();
}

// DOS 2901h: parses a file name from text into an unopened FCB, skipping leading
// separators; returns where parsing stopped.
std::size_t ParseFcb(std::string_view text, std::size_t at, uint8_t* fcb) {
  constexpr std::string_view kSeparators = ":.;,=+ \t";
  constexpr std::string_view kTerminators = ".\"/\\[]:|<>+=;, \t";
  std::memset(fcb, 0, 16);
  // Name and extension are blank-padded fields of 8 and 3 characters.
  std::memset(fcb + 1, ' ', 11);
  while (at < text.size() && kSeparators.find(text[at]) != std::string_view::npos) ++at;
  if (at + 1 < text.size() && text[at + 1] == ':') {
    const char letter = static_cast<char>(text[at] & ~0x20);
    if (letter >= 'A' && letter <= 'Z') {
      fcb[0] = static_cast<uint8_t>(letter - 'A' + 1);
      at += 2;
    }
  }
  auto field = [&](uint8_t* out, std::size_t width) {
    std::size_t n = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) > ' ' &&
           kTerminators.find(text[at]) == std::string_view::npos) {
      char c = text[at++];
      if (c == '*') {
        while (n < width) out[n++] = '?';
        continue;
      }
      // Characters beyond the width are consumed but dropped, so parsing goes on behind the whole
      // word.
      if (n < width) out[n++] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  };
  field(fcb + 1, 8);
  if (at < text.size() && text[at] == '.') {
    ++at;
    field(fcb + 9, 3);
  }
  // Lets the second FCB continue where the first one stopped.
  return at;
}

struct SpawnRequest {
  Mode mode = Mode::kNoSwap;
  std::string program;
  std::string tail;
  std::vector<uint8_t> environment;  // empty: the child gets a copy of the door's
  Redirections redirections;
};

// Runs its undo once: when Restore() is called or, at the latest, on the way out of the
// scope, so that every early return puts back what the steps before it changed.
template <typename Undo>
class Restorer {
 public:
  explicit Restorer(Undo undo) : undo_(std::move(undo)) {}
  ~Restorer() { Restore(); }
  Restorer(const Restorer&) = delete;
  Restorer& operator=(const Restorer&) = delete;

  void Restore() {
    if (!armed_) return;
    armed_ = false;
    undo_();
  }

 private:
  Undo undo_;
  bool armed_ = true;
};

bool IsStoreKind(StoreKind kind) {
  return kind == StoreKind::kEms || kind == StoreKind::kXms || kind == StoreKind::kFile;
}

// The launcher's code above the resident part; in swapping mode a store reserved.
uint16_t CheckRun(Mode mode, const LauncherState& state) {
  if (!LayoutOk()) return runresult::kLayoutError;
  if (mode == Mode::kSwap && !IsStoreKind(state.storeKind)) return runresult::kBadStoreKind;
  return 0;
}

// The census a swapping run took in PrepareSwap, for the modes that swap nothing.
void CountBlocksWithoutStore(const SpawnRequest& request, LauncherState& state) {
  state = LauncherState{};
  CountBlocks(request.environment.empty(), state);
  state.storeKind = request.mode == Mode::kNoSwap ? StoreKind::kNoSwap : StoreKind::kNone;
}

// The code stand-ins (the interrupt return the divide-error vector points at, a bare
// return as read-back routine), the state record and the main block's descriptor.
void InstallResidentPart(uint8_t* p, uint16_t psp, const LauncherState& state, uint16_t mainSize) {
  std::memset(p + kStubCode, 0, kOverrideEnvironment - kStubCode);
  p[kIretInstruction] = 0xCF;
  p[kReadBackCode] = 0xC3;
  state.Store(p + kStateRecord);
  BlockDescriptor{state.mainBlock, mainSize, kMainDataOffset,
                  static_cast<uint16_t>(mainSize - kParagraphs), state.furtherBlocks}
      .Store(p + kCurrentDescriptor);
  Poke16(psp, kExecResult, 0);
  Poke16(psp, kExecFlags, 0);
  Poke16(psp, kRecreateAddress, kStubCode);
}

// The child inherits only the five standard handles: the table is saved and narrowed.
void NarrowHandleTable(uint8_t* p, uint16_t psp, bool dos333) {
  std::memcpy(p + kSavedHandleTable, p + kHandleTable, kHandleEntries);
  Poke16(psp, kSavedHandleCount, Peek16(psp, kHandleCount));
  Poke16(psp, kSavedHandleAddress, Peek16(psp, kHandleTableAddress));
  Poke16(psp, kSavedHandleAddress + 2, Peek16(psp, kHandleTableAddress + 2));
  Poke16(psp, kHandleCount, kHandleEntries);
  const uint16_t tableOffset = Peek16(psp, kHandleTableAddress);
  const uint16_t tableSegment = Peek16(psp, kHandleTableAddress + 2);
  if (dos333 && (tableOffset != kHandleTable || tableSegment != psp)) {
    std::memmove(p + kHandleTable, platform::memory::At(tableSegment, tableOffset), 5);
    Poke16(psp, kHandleTableAddress, kHandleTable);
    Poke16(psp, kHandleTableAddress + 2, psp);
  }
  std::memset(p + kHandleTable + 5, kNoFile, kHandleEntries - 5);
}

void RestoreHandleTable(uint8_t* p, uint16_t psp) {
  std::memcpy(p + kHandleTable, p + kSavedHandleTable, kHandleEntries);
  Poke16(psp, kHandleCount, Peek16(psp, kSavedHandleCount));
  Poke16(psp, kHandleTableAddress, Peek16(psp, kSavedHandleAddress));
  Poke16(psp, kHandleTableAddress + 2, Peek16(psp, kSavedHandleAddress + 2));
}

// The duplicates of the redirected handles go to the resident part, and table entries
// 5 to 10 (which hold them) are hidden from the child.
void KeepDuplicates(uint8_t* p, uint16_t psp, const SavedStandardHandles& saved) {
  for (int i = 0; i < 3; ++i)
    Poke16(psp, static_cast<uint16_t>(kSavedStdDuplicates + 2 * i), saved.duplicates[i]);
  std::memcpy(p + kSavedEntries5To10, p + kHandleTable + 5, 6);
  std::memset(p + kHandleTable + 5, kNoFile, 6);
}

// EXEC parameter block, FCBs, tail and program path.
void FillExecBlock(uint8_t* p, uint16_t psp, const SpawnRequest& request) {
  p[kOwnTail] = 0x00;
  p[kOwnTail + 1] = 0x0D;
  const std::size_t afterFirst = ParseFcb(request.tail, 0, p + kFirstFcb);
  ParseFcb(request.tail, afterFirst, p + kSecondFcb);
  p[kChildTail] = static_cast<uint8_t>(request.tail.size());
  std::memcpy(p + kChildTail + 1, request.tail.data(), request.tail.size());
  p[kChildTail + 1 + request.tail.size()] = 0x0D;
  std::memset(p + kProgramPath, 0, kProgramPathSize);
  std::memcpy(p + kProgramPath, request.program.data(),
              std::min<std::size_t>(request.program.size(), 81));
  Poke16(psp, kExecBlock + 2, kChildTail);
  Poke16(psp, kExecBlock + 4, psp);
  Poke16(psp, kExecBlock + 6, kFirstFcb);
  Poke16(psp, kExecBlock + 8, psp);
  Poke16(psp, kExecBlock + 10, kSecondFcb);
  Poke16(psp, kExecBlock + 12, psp);
}

struct ChildEnvironment {
  uint16_t segment = 0;             // 0: a copy of the door's
  uint16_t heapBlock = 0;           // no-swap mode: the block taken from the heap, else 0
  uint16_t mainSize = kParagraphs;  // the main block's size while the child runs
};

// No-swap mode uses a heap block in place; the other modes copy the block behind the
// resident part. False when the heap has no room.
bool PlaceEnvironment(const SpawnRequest& request, uint16_t psp, ChildEnvironment& environment) {
  if (request.environment.empty()) return true;
  const auto paragraphs = static_cast<uint16_t>((request.environment.size() + 15) / 16);
  if (request.mode == Mode::kNoSwap) {
    uint16_t largest = 0;
    if (platform::memory::AllocateMemory(paragraphs, environment.heapBlock, largest) !=
        platform::kDosOk) {
      environment.heapBlock = 0;
      return false;
    }
    std::memcpy(platform::memory::At(environment.heapBlock, 0), request.environment.data(),
                request.environment.size());
    environment.segment = environment.heapBlock;
  } else {
    environment.segment = static_cast<uint16_t>(psp + kParagraphs);
    environment.mainSize = static_cast<uint16_t>(kParagraphs + paragraphs);
  }
  return true;
}

// For the run the divide-error vector points at the resident part's interrupt return.
void TrapDivideError(uint16_t psp) {
  uint16_t divideSegment = 0;
  uint16_t divideOffset = 0;
  platform::memory::GetVector(kDivideErrorVector, divideSegment, divideOffset);
  Poke16(psp, kSavedDivideVector, divideOffset);
  Poke16(psp, kSavedDivideVector + 2, divideSegment);
  platform::memory::SetVector(kDivideErrorVector, psp, kIretInstruction);
}

void RestoreDivideError(uint16_t psp) {
  platform::memory::SetVector(kDivideErrorVector, Peek16(psp, kSavedDivideVector + 2),
                              Peek16(psp, kSavedDivideVector));
}

// The stub before the load: the environment copied behind the resident part, the main
// block shrunk to it and every further block the door owns given back to DOS.
void GiveBlocksBack(uint8_t* p, uint16_t psp, const SpawnRequest& request,
                    const LauncherState& state, uint16_t newMainSize) {
  if (!request.environment.empty()) {
    std::memcpy(p + kOverrideEnvironment, request.environment.data(), request.environment.size());
  }
  uint16_t largest = 0;
  platform::memory::ResizeMemory(psp, newMainSize, largest);
  std::vector<uint16_t> owned;
  for (uint16_t mcb = FirstDosMcb(state.mainBlock); ValidMcb(mcb); mcb = NextMcb(mcb)) {
    if (McbOwner(mcb) == psp && mcb != state.mainBlock && mcb != state.keptBlock)
      owned.push_back(mcb);
    if (McbType(mcb) == kMcbLast) break;
  }
  for (uint16_t mcb : owned) {
    platform::memory::FreeMemory(static_cast<uint16_t>(mcb + 1));
    if (mcb == state.environmentBlock) Poke16(psp, kEnvironmentSegment, 0);
  }
}

// The load and execute call; its result words are left in the resident part.
uint16_t ExecChild(uint16_t psp, const SpawnRequest& request) {
  const uint16_t execError = platform::exec::Exec(request.program, psp, kExecBlock);
  Poke16(psp, kExecResult, execError);
  Poke16(psp, kExecFlags, execError != 0 ? platform::kCarryFlag : 0);
  return execError;
}

// Swapping mode after the child: the main block grown back and the image read in. Both
// failures end the door, as the door's memory is gone.
void TakeBlocksBack(SwapStream& stream, uint16_t psp, uint16_t mainSize) {
  uint16_t largest = 0;
  if (platform::memory::ResizeMemory(psp, mainSize, largest) != platform::kDosOk) {
    stream.Release();
    EndSwappedOut();
  }
  ReadImage(stream, psp);
}

uint16_t ReportChild(const std::string& program, uint16_t execError) {
  if (execError != 0) {
    platform::Tell(program + " could not be started: DOS error " + std::to_string(execError));
    return static_cast<uint16_t>(runresult::kExecRefused | (execError & 0xFF));
  }
  const uint16_t child = platform::exec::ChildReturnCode();
  if (child != 0) {
    const int code = child & 0xFF;
    platform::Tell(program +
                   (child >> 8 == 0 ? " ended with exit code " : " was ended by signal ") +
                   std::to_string(code));
  }
  return child;
}

// A run from the launcher's side: each step that changes the door's memory or handles
// gets a restorer, so every way out before the child runs leaves them as they were.
uint16_t SpawnSwapped(const SpawnRequest& request) {
  ExecutorState& executor = Launcher().executor;
  LauncherState& state = executor.state;
  const uint16_t psp = platform::memory::CurrentPsp();
  const DosVersion version = QueryDosVersion();
  const bool dos333 = version.major > 3 || (version.major == 3 && version.minor >= 33);
  const bool swapping = request.mode == Mode::kSwap;
  SwapStream stream(state, psp);
  // Released last, after the door's bytes are back; a store given back already stays so.
  Restorer releaseStore([&] {
    if (swapping) stream.Release();
  });

  if (const uint16_t error = CheckRun(request.mode, state); error != 0) return error;
  if (!swapping) CountBlocksWithoutStore(request, state);

  uint8_t* const p = platform::memory::At(psp, 0);
  std::memcpy(executor.saveArea.data(), p + kSaveAreaStart, kSaveAreaSize);
  Restorer saveArea(
      [&] { std::memcpy(p + kSaveAreaStart, executor.saveArea.data(), kSaveAreaSize); });

  const uint16_t mainSize = McbSize(state.mainBlock);
  if (swapping) {
    if (const uint16_t error = WriteImage(stream, psp); error != 0) return error;
  }
  InstallResidentPart(p, psp, state, mainSize);

  NarrowHandleTable(p, psp, dos333);
  Restorer handleTable([&] { RestoreHandleTable(p, psp); });

  SavedStandardHandles saved;
  if (const uint16_t error = ApplyRedirections(request.redirections, saved); error != 0) {
    return static_cast<uint16_t>(runresult::kBadRedirection | (error & 0xFF));
  }
  Restorer standardHandles([&] { RestoreStandardHandles(saved); });
  KeepDuplicates(p, psp, saved);

  FillExecBlock(p, psp, request);
  ChildEnvironment environment;
  if (!PlaceEnvironment(request, psp, environment)) return runresult::kNoEnvironmentMemory;
  Restorer heapEnvironment([&] {
    if (environment.heapBlock != 0) platform::memory::FreeMemory(environment.heapBlock);
  });
  Poke16(psp, kExecBlock, environment.segment);

  TrapDivideError(psp);
  Restorer divideError([&] { RestoreDivideError(psp); });
  Poke16(psp, kStubStackPointer, kStubStackTop);

  if (request.mode != Mode::kNoSwap) {
    GiveBlocksBack(p, psp, request, state, environment.mainSize);
  }
  const uint16_t execError = ExecChild(psp, request);
  std::memcpy(p + kHandleTable + 5, p + kSavedEntries5To10, 6);
  standardHandles.Restore();

  if (request.mode == Mode::kChain) {
    platform::EndProcess(execError != 0 ? execError : (platform::exec::ChildReturnCode() & 0xFF));
  }
  if (swapping) TakeBlocksBack(stream, psp, mainSize);

  // Back in the launcher, in the resident part's order.
  heapEnvironment.Restore();
  handleTable.Restore();
  divideError.Restore();
  saveArea.Restore();
  return ReportChild(request.program, execError);
}

std::vector<uint8_t> BuildEnvironment() {
  std::vector<uint8_t> block;
  for (const std::string& entry : Lookup().OverrideEnvironment) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  if (!block.empty()) block.push_back(0);
  return block;
}

}  // namespace

uint16_t RunCommand(std::string_view programIn, std::string_view tailIn, uint16_t storeFlags,
                    uint16_t neededParagraphs, bool passEnvironment) {
  SpawnRequest request;
  request.program = std::string(programIn.substr(0, kMaxText));
  request.tail = std::string(tailIn.substr(0, kMaxText));

  ResolveComspec();
  const int16_t kind = ResolveProgram(request.program);
  if (kind <= 0) {
    platform::Tell(std::string(programIn) + (kind == 0 ? " cannot be found" : " is no valid path"));
    return static_cast<uint16_t>(runresult::kProgramNotFound | (-kind));
  }
  if (kind == kBatchFile || kind == kInterpreterOnly) {
    const LookupState& lookup = Lookup();
    if (lookup.ComspecPath.empty()) {
      platform::Tell("no command interpreter (COMSPEC) for " + std::string(programIn));
      return runresult::kNoInterpreter;
    }
    std::string tail = lookup.ComspecArgs;
    if (kind == kBatchFile) tail += "/c " + request.program + " ";
    tail += request.tail;
    request.tail = tail.substr(0, kMaxText);
    request.program = lookup.ComspecPath.str();
  }
  if (const std::size_t at = request.tail.find_first_of("<>"); at != std::string::npos) {
    if (!ParseRedirections(request.tail, at, request.redirections)) {
      platform::Tell("bad redirection in: " + request.tail);
      return runresult::kBadRedirection;
    }
  }
  if (passEnvironment) request.environment = BuildEnvironment();

  uint16_t flags = storeFlags;
  std::string swapName;
  if (static_cast<int16_t>(storeFlags) <= 0) {
    request.mode = Mode::kChain;
  } else {
    uint16_t segment = 0;
    uint16_t largest = 0;
    if (platform::memory::AllocateMemory(kAllParagraphs, segment, largest) == platform::kDosOk) {
      platform::memory::FreeMemory(segment);  // only a machine with a megabyte free gets here
      largest = kAllParagraphs;
    }
    request.mode = largest > neededParagraphs ? Mode::kNoSwap : Mode::kSwap;
  }
  if (request.mode == Mode::kSwap && (flags & storeflag::kUseSwapFile) != 0) {
    bool usable = FindSwapDir(swapName);
    if (usable && QueryDosVersion().major < 3) {
      swapName = (swapName + std::string(kUniqueSeed)).substr(0, kSwapNameSize);
      usable = swapName.size() < kSwapNameSize && MakeUniqueName(swapName);
    } else if (usable) {
      flags |= storeflag::kCreateUnique;
    }
    if (!usable) {
      flags &= static_cast<uint16_t>(~storeflag::kUseSwapFile);
      if (flags == 0) request.mode = Mode::kNoSwap;
    }
  }
  if (request.mode == Mode::kSwap) {
    if (request.environment.empty()) flags |= storeflag::kKeepEnvironment;
    const int16_t kindOfStore = PrepareSwap(flags, swapName);
    if (kindOfStore < 0) return static_cast<uint16_t>(runresult::kStoreFailure | (-kindOfStore));
  }

  const ExecutorState& executor = Launcher().executor;
  const DoorVectorSet doorVectors = ReadVectors();
  if (executor.startupVectors) WriteVectors(*executor.startupVectors);
  const uint16_t result = SpawnSwapped(request);
  WriteVectors(doorVectors);
  return result;
}

void LauncherStartup() {
  ResetLauncher();
  Launcher().executor.startupVectors = ReadVectors();
}

}  // namespace launcher
