// The largest free block as DOS reports it to a program that asks for too much.
#include "platform/memory/largest_free_block.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"

namespace {

using namespace platform;

// Checks the reported largest free block, in paragraphs, against sizes worked out from real
// allocations. Memory is reset around each test, since one leaves the chain broken. Allocate takes
// the blocks, and Size reads a block's header directly to show that asking changes nothing.
class LargestFreeBlock : public ::testing::Test {
 protected:
  void SetUp() override { memory::ResetMemory(); }
  void TearDown() override { memory::ResetMemory(); }
  static uint16_t Allocate(uint16_t paragraphs) {
    uint16_t segment = 0;
    uint16_t largest = 0;
    EXPECT_EQ(memory::AllocateMemory(paragraphs, segment, largest), kDosOk) << paragraphs;
    return segment;
  }
  static uint16_t Size(uint16_t segment) {
    // The MCB fills the paragraph before the block; its size is a little-endian word at offset 3.
    const uint8_t* mcb = memory::At(static_cast<uint16_t>(segment - 1), 0);
    return static_cast<uint16_t>(mcb[3] | (mcb[4] << 8));
  }
};

TEST_F(LargestFreeBlock, IsTheLargestHoleWhereverItLies) {
  const uint16_t everything = memory::LargestFreeBlock();
  ASSERT_GT(everything, 0x200);
  const uint16_t a = Allocate(0x100);
  // Keeps the freed block from joining the free tail.
  Allocate(0x10);
  ASSERT_EQ(memory::FreeMemory(a), kDosOk);
  // With everything at 0x1000, this gives 0xEEE.
  const auto rest = static_cast<uint16_t>(everything - 0x100 - 0x10 - 2);  // less two MCBs
  EXPECT_EQ(memory::LargestFreeBlock(), rest);
  Allocate(rest);
  EXPECT_EQ(memory::LargestFreeBlock(), 0x100);  // the hole in front
  Allocate(0x100);
  EXPECT_EQ(memory::LargestFreeBlock(), 0);
}

TEST_F(LargestFreeBlock, AskingLeavesTheChainAsItWas) {
  const uint16_t a = Allocate(0x40);
  const uint16_t before = Size(a);
  const uint16_t largest = memory::LargestFreeBlock();
  EXPECT_EQ(memory::LargestFreeBlock(), largest);
  EXPECT_EQ(Size(a), before);
  uint16_t segment = 0;
  uint16_t told = 0;
  EXPECT_EQ(memory::AllocateMemory(largest, segment, told), kDosOk);
}

TEST_F(LargestFreeBlock, ABrokenChainHasNone) {
  // A valid MCB starts with 'M' or 'Z', so 'X' breaks the chain here.
  const uint16_t a = Allocate(0x20);
  *memory::At(static_cast<uint16_t>(a - 1), 0) = 'X';
  EXPECT_EQ(memory::LargestFreeBlock(), 0);
}

}  // namespace
