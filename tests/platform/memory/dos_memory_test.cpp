// The memory model as a program finds it at start and as functions 48h, 49h and 4Ah
// change it: the MCB chain, the PSP, the environment block and the vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/program_name.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"

namespace {

using namespace platform;

// Reads a word low byte first, as the machine stores it, at any offset, odd ones included.
uint16_t Word(uint16_t segment, uint16_t offset) {
  const uint8_t* p = memory::At(segment, offset);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Mirrors the header paragraph in front of a block: type at offset 0, owner at 1, size at 3. The
// size is in paragraphs and leaves out the header. The defaulted comparison lets whole chains be
// checked in one step.
struct Block {
  uint16_t mcb = 0;
  char type = 0;
  uint16_t owner = 0;
  uint16_t size = 0;
  bool operator==(const Block&) const = default;
};

// Used by the test library to print blocks when a comparison fails; segments read best in hex.
std::ostream& operator<<(std::ostream& out, const Block& b) {
  return out << std::hex << "{mcb " << b.mcb << " '" << b.type << "' owner " << b.owner << " size "
             << b.size << "}";
}

// DOS keeps the segment of the first MCB in the word just before the list of lists, hence the
// offset less 2.
uint16_t FirstMcb() {
  uint16_t segment = 0;
  uint16_t offset = 0;
  memory::ListOfLists(segment, offset);
  return Word(segment, static_cast<uint16_t>(offset - 2));
}

// The chain as a walk from the first MCB finds it (at most 64 blocks).
std::vector<Block> Chain() {
  std::vector<Block> blocks;
  // Wider than a segment so that the step to the next block cannot wrap: a damaged size of FFFFh
  // would otherwise lead back into low memory instead of ending the walk.
  uint32_t mcb = FirstMcb();
  while (mcb < 0xA000 && blocks.size() < 64) {
    const auto seg = static_cast<uint16_t>(mcb);
    const char type = static_cast<char>(*memory::At(seg, 0));
    // A damaged header ends the walk and is left out, so a broken chain shows up as a shorter
    // list.
    if (type != 'M' && type != 'Z') break;
    blocks.push_back({seg, type, Word(seg, 1), Word(seg, 3)});
    if (type == 'Z') break;
    // The next header follows this one's paragraph and the block's own size: from 1000h with size
    // 20h it lies at 1021h.
    mcb += 1u + Word(seg, 3);
  }
  return blocks;
}

// The blocks behind the program's main block.
std::vector<Block> Behind() {
  std::vector<Block> all = Chain();
  // A block's header lies one paragraph below its segment, and the main block's segment is the
  // PSP. If no such block is in the chain, the result is empty.
  const uint16_t main = static_cast<uint16_t>(memory::CurrentPsp() - 1);
  while (!all.empty() && all.front().mcb != main) all.erase(all.begin());
  if (!all.empty()) all.erase(all.begin());
  return all;
}

class DosMemory : public ::testing::Test {
 protected:
  // The chain is shared by the whole process, so each test starts from a fresh one and leaves a
  // fresh one behind.
  void SetUp() override { memory::ResetMemory(); }
  void TearDown() override { memory::ResetMemory(); }

  // On failure it records the size asked for and returns the segment as the call left it, 0 if
  // untouched; the test goes on.
  uint16_t Allocate(uint16_t paragraphs) {
    uint16_t segment = 0;
    uint16_t largest = 0;
    EXPECT_EQ(memory::AllocateMemory(paragraphs, segment, largest), kDosOk) << paragraphs;
    return segment;
  }
};

TEST_F(DosMemory, ChainAtStartHoldsSystemEnvironmentMainAndFreeBlocks) {
  const std::vector<Block> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  const uint16_t psp = memory::CurrentPsp();
  const uint16_t env = Word(psp, 0x2C);
  EXPECT_EQ(chain[0].owner, 0x0008);  // DOS's own
  // The size is compared with itself and so is not checked here; it depends on the environment's
  // length and is worked out in the environment test.
  EXPECT_EQ(chain[1], (Block{static_cast<uint16_t>(env - 1), 'M', psp, chain[1].size}));
  EXPECT_EQ(chain[2], (Block{static_cast<uint16_t>(psp - 1), 'M', psp, 0x1000}));
  EXPECT_EQ(chain[3].type, 'Z');
  EXPECT_EQ(chain[3].owner, 0);
  // The last block must end exactly at A000h, the 640 KB mark.
  EXPECT_EQ(chain[3].mcb + 1u + chain[3].size, 0xA000u);
  // Each header must follow the block before it directly, with no gap and no overlap.
  for (size_t i = 1; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].mcb, chain[i - 1].mcb + 1u + chain[i - 1].size) << i;
  }
  // DOS 4+ names the program's block after its file.
  std::string name = ProgramFileName();
  // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole name is taken.
  // The field in the MCB holds eight characters.
  name = name.substr(name.find_last_of('\\') + 1).substr(0, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory::At(psp - 1, 8)), name.size()), name);
}

TEST_F(DosMemory, PspHasDosFields) {
  const uint16_t psp = memory::CurrentPsp();
  const uint8_t* p = memory::At(psp, 0);
  EXPECT_EQ(p[0], 0xCD);
  EXPECT_EQ(p[1], 0x20);
  EXPECT_EQ(Word(psp, 0x02), 0xA000);
  // The table of 20 handles: the five standard ones point to open files, three of them to the same
  // one, and FFh marks a free entry.
  const uint8_t handles[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(p + 0x18, handles, sizeof handles), 0);
  EXPECT_EQ(Word(psp, 0x32), 20);
  // The PSP also says where its handle table is: 20 entries at offset 18h of the PSP itself, which
  // the next check completes.
  EXPECT_EQ(Word(psp, 0x34), 0x18);
  EXPECT_EQ(Word(psp, 0x36), psp);
  std::string expectedTail;
  // Each argument is led by a space, so "a" and "b" make " a b" with a length of 4. The CR after
  // the tail is not part of the length.
  for (const std::string& a : Arguments()) expectedTail += " " + a;
  const uint8_t length = p[0x80];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 0x81), length), expectedTail);
  EXPECT_EQ(p[0x81 + length], 0x0D);
}

TEST_F(DosMemory, EnvironmentBlockHoldsStringsThenProgramPath) {
  const uint16_t env = Word(memory::CurrentPsp(), 0x2C);
  const char* at = reinterpret_cast<const char*>(memory::At(env, 0));
  for (const std::string& entry : dos::Environment()) {
    // Must stop at the first mismatch: the next position is computed from this entry's length, and
    // all later ones would be off.
    ASSERT_STREQ(at, entry.c_str());
    at += entry.size() + 1;
  }
  // An empty string ends the list, then comes a word with the value 1, then the program's path.
  EXPECT_EQ(*at, '\0');
  EXPECT_EQ(at[1], 0x01);
  EXPECT_EQ(at[2], 0x00);
  EXPECT_STREQ(at + 3, ProgramFileName().c_str());
  const size_t used =
      static_cast<size_t>(at + 3 - reinterpret_cast<const char*>(memory::At(env, 0))) +
      ProgramFileName().size() + 1;
  // Bytes are rounded up to whole paragraphs of 16: 100 bytes give (100 + 15) / 16 = 7.
  EXPECT_EQ(Word(env - 1, 3), (used + 15) / 16);
}

TEST_F(DosMemory, VectorsPointAtAnInterruptReturnAndCanBeSet) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  memory::GetVector(0x24, segment, offset);
  // CFh is the IRET instruction, so a program that calls the vector before setting it comes
  // straight back.
  EXPECT_EQ(*memory::At(segment, offset), 0xCF);
  memory::SetVector(0x24, 0x1234, 0x5678);
  memory::GetVector(0x24, segment, offset);
  EXPECT_EQ(segment, 0x1234);
  EXPECT_EQ(offset, 0x5678);
  // Setting a vector must also show in the table at 0000:0000, four bytes for each interrupt, the
  // offset before the segment. Programs read and change it there directly.
  EXPECT_EQ(Word(0, 0x24 * 4), 0x5678);
  EXPECT_EQ(Word(0, 0x24 * 4 + 2), 0x1234);
}

TEST_F(DosMemory, AllocationIsFirstFitAndSplitsTheFreeBlock) {
  const std::vector<Block> start = Behind();
  ASSERT_EQ(start.size(), 1u);
  const uint16_t freeMcb = start[0].mcb;
  const uint16_t freeSize = start[0].size;
  const uint16_t psp = memory::CurrentPsp();

  const uint16_t a = Allocate(0x100);
  const uint16_t b = Allocate(0x200);
  const uint16_t c = Allocate(0x100);
  // A block costs its size plus one paragraph of header, so the block after 100h paragraphs begins
  // 101h further on.
  EXPECT_EQ(a, freeMcb + 1);
  EXPECT_EQ(b, a + 0x101);
  EXPECT_EQ(c, b + 0x201);
  ASSERT_EQ(memory::FreeMemory(b), kDosOk);
  // The hole left by b is the first that fits a smaller request...
  EXPECT_EQ(Allocate(0x80), b);
  // ...but not a request larger than what remains of it.
  const uint16_t e = Allocate(0x180);
  // Of b's 200h paragraphs, 80h are in use and one holds the new header, which leaves 17Fh. That
  // is one short of 180h, so the request goes behind c.
  EXPECT_EQ(e, c + 0x101);
  const uint16_t rest = static_cast<uint16_t>(freeSize - (0x101 + 0x201 + 0x101 + 0x181));
  const std::vector<Block> expected = {{static_cast<uint16_t>(a - 1), 'M', psp, 0x100},
                                       {static_cast<uint16_t>(b - 1), 'M', psp, 0x80},
                                       {static_cast<uint16_t>(b + 0x80), 'M', 0, 0x17F},
                                       {static_cast<uint16_t>(c - 1), 'M', psp, 0x100},
                                       {static_cast<uint16_t>(e - 1), 'M', psp, 0x180},
                                       {static_cast<uint16_t>(e + 0x180), 'Z', 0, rest}};
  EXPECT_EQ(Behind(), expected);
}

TEST_F(DosMemory, AllocationMergesAdjacentFreeBlocks) {
  const uint16_t a = Allocate(0x40);
  const uint16_t b = Allocate(0x40);
  const uint16_t c = Allocate(0x40);
  Allocate(0x40);  // keeps the three from merging with the free rest
  ASSERT_EQ(memory::FreeMemory(a), kDosOk);
  ASSERT_EQ(memory::FreeMemory(b), kDosOk);
  ASSERT_EQ(memory::FreeMemory(c), kDosOk);
  // Three free blocks, the one in use and the free rest.
  EXPECT_EQ(Behind().size(), 5u);  // freeing does not merge, as in DOS
  // Three 40h blocks and two headers between them: C2h paragraphs in one place.
  EXPECT_EQ(Allocate(0xC2), a);
  // The merged block fits exactly, so no free piece is split off: what remains is a, the block in
  // use and the rest.
  EXPECT_EQ(Behind().size(), 3u);
}

TEST_F(DosMemory, TooLargeRequestsFailWithTheLargestFreeBlock) {
  // At this point a single free block lies behind the program, so its size is all there is to give
  // out.
  const uint16_t total = Behind().back().size;
  const uint16_t a = Allocate(0x300);
  // Keeps a's hole from merging with the free rest. The largest block is then the rest: the total
  // less both sizes and their two headers.
  Allocate(0x10);
  ASSERT_EQ(memory::FreeMemory(a), kDosOk);
  const std::vector<Block> before = Behind();
  struct Row {
    const char* label;
    uint16_t paragraphs;
    uint16_t largest;
  };
  const Row rows[] = {
      {"everything", 0xFFFF, static_cast<uint16_t>(total - 0x300 - 0x10 - 2)},
      {"one more than the rest", static_cast<uint16_t>(total - 0x300 - 0x10 - 1),
       static_cast<uint16_t>(total - 0x300 - 0x10 - 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    uint16_t segment = 0xBEEF;
    uint16_t largest = 0;
    EXPECT_EQ(memory::AllocateMemory(row.paragraphs, segment, largest), kDosInsufficientMemory);
    EXPECT_EQ(largest, row.largest);
    // A refused request must leave the caller's segment alone and the chain as it was; BEEFh would
    // show a write.
    EXPECT_EQ(segment, 0xBEEF);
    EXPECT_EQ(Behind(), before);
  }
}

TEST_F(DosMemory, ResizeGrowsIntoFollowingFreeBlocksAndShrinksInPlace) {
  const uint16_t a = Allocate(0x100);
  const uint16_t b = Allocate(0x100);
  const uint16_t c = Allocate(0x100);
  ASSERT_EQ(memory::FreeMemory(b), kDosOk);
  uint16_t largest = 0;
  // Growing takes b's block and its header.
  ASSERT_EQ(memory::ResizeMemory(a, 0x180, largest), kDosOk);
  EXPECT_EQ(Word(a - 1, 3), 0x180);
  EXPECT_EQ(Word(a + 0x180, 1), 0);  // the rest of b is free
  // Together a, b and the header between them span 100h + 1 + 100h = 201h paragraphs. Taking 180h
  // and one for the new header leaves 80h.
  EXPECT_EQ(Word(a + 0x180, 3), 0x201 - 0x180 - 1);
  // Too much: the most is a's block, the free rest and its header; a stays as it was.
  EXPECT_EQ(memory::ResizeMemory(a, 0x202, largest), kDosInsufficientMemory);
  EXPECT_EQ(largest, 0x201);
  EXPECT_EQ(Word(a - 1, 3), 0x180);
  ASSERT_EQ(memory::ResizeMemory(a, 0x201, largest), kDosOk);
  // At its full size a ends right at c's header, and no free block is left between them.
  EXPECT_EQ(a + 0x201 + 1, c);
  // Shrinking leaves a free block behind.
  ASSERT_EQ(memory::ResizeMemory(a, 0x10, largest), kDosOk);
  EXPECT_EQ(Word(a - 1, 3), 0x10);
  EXPECT_EQ(*memory::At(a + 0x10, 0), 'M');
  EXPECT_EQ(Word(a + 0x10, 1), 0);
  EXPECT_EQ(Word(a + 0x10, 3), 0x201 - 0x10 - 1);
  // The main block shrinks and grows back, as a swapping launcher does.
  const uint16_t psp = memory::CurrentPsp();
  ASSERT_EQ(memory::ResizeMemory(psp, 0x58, largest), kDosOk);
  EXPECT_EQ(Word(psp - 1, 3), 0x58);
  ASSERT_EQ(memory::ResizeMemory(psp, 0x1000, largest), kDosOk);
  EXPECT_EQ(Word(psp - 1, 3), 0x1000);
  // Shrinking and growing back used only the main block's own paragraphs, so a is still the first
  // block behind it.
  EXPECT_EQ(Behind().front().mcb + 1, a);
}

// Only the exact start of a block counts: a segment inside a block is refused just like one
// outside the chain. Error 9 is DOS's invalid block address.
TEST_F(DosMemory, BadSegmentsGiveNine) {
  const uint16_t a = Allocate(0x20);
  const uint16_t psp = memory::CurrentPsp();
  for (uint16_t segment : {uint16_t{0}, static_cast<uint16_t>(a + 1),
                           static_cast<uint16_t>(psp + 5), uint16_t{0xB800}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(segment);
    uint16_t largest = 0;
    EXPECT_EQ(memory::FreeMemory(segment), 9);
    EXPECT_EQ(memory::ResizeMemory(segment, 1, largest), 9);
  }
  EXPECT_EQ(Word(a - 1, 1), psp);
}

TEST_F(DosMemory, ABrokenChainGivesSeven) {
  const uint16_t a = Allocate(0x20);
  const uint16_t b = Allocate(0x20);
  *memory::At(b - 1, 0) = 'X';
  uint16_t segment = 0;
  uint16_t largest = 0;
  // An 'X' is neither 'M' nor 'Z', so the chain cannot be followed past b's header. Error 7 says
  // the control blocks are destroyed.
  EXPECT_EQ(memory::AllocateMemory(0x100, segment, largest), 7);
  // The header of a is intact and comes before the damage, yet the call fails: the chain is
  // checked beyond the block asked for.
  EXPECT_EQ(memory::FreeMemory(a), 7);
  EXPECT_EQ(memory::ResizeMemory(a, 0x10, largest), 7);
}

}  // namespace
