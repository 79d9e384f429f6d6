// Expanded memory through INT 67h and extended memory through the XMS driver, as a
// swapping launcher reaches them, sized by VDOS_EMS_KB and VDOS_XMS_KB.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"

namespace {

using namespace platform;

// The largest offset built from it, 3 * 16 KB = C000h for the last window, still fits in 16 bits.
constexpr uint16_t kPage = 16 * 1024;

class ExtraMemory : public ::testing::Test {
 protected:
  // The sizes come from environment variables the user may have set, so their values are put aside
  // first. An unset variable is kept as nullopt, apart from one set to an empty string.
  void SetUp() override {
    for (const char* name : {"VDOS_EMS_KB", "VDOS_XMS_KB"}) {
      const char* value = getenv(name);
      saved_[name == std::string("VDOS_EMS_KB") ? 0 : 1] =
          value ? std::optional<std::string>(value) : std::nullopt;
    }
    Size("1024", "2048");
  }
  void TearDown() override {
    const char* names[2] = {"VDOS_EMS_KB", "VDOS_XMS_KB"};
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
    // The reset comes after the variables are restored, so the memory model is built again with
    // the user's sizes.
    memory::ResetMemory();
  }
  // The reset is part of setting the sizes: it also discards handles and blocks of the setup
  // before.
  static void Size(const char* ems, const char* xms) {
    setenv("VDOS_EMS_KB", ems, 1);
    setenv("VDOS_XMS_KB", xms, 1);
    memory::ResetMemory();
  }
  static Registers Ems(Registers in) {
    Intr(0x67, in);
    return in;
  }
  // Reaches the driver as a program does: INT 2Fh with AX=4310h gives the entry point in ES:BX,
  // which is then called far with the request. The registers are a copy, so the caller's table
  // rows stay unchanged.
  static Registers Xms(Registers in) {
    Registers entry{.ax = 0x4310};
    Intr(0x2F, entry);
    memory::CallFar(entry.es, entry.bx, in);
    return in;
  }
  static uint8_t* Frame(int physical) {
    return memory::At(0xE000, static_cast<uint16_t>(physical * kPage));
  }
  // The usual test for expanded memory: the segment of vector 67h is that of the device driver,
  // whose name stands at offset 0Ah. The vector's own offset plays no part.
  static bool HasEmmName() {
    uint16_t segment = 0;
    uint16_t offset = 0;
    memory::GetVector(0x67, segment, offset);
    return std::memcmp(memory::At(segment, 0x0A), "EMMXXXX0", 8) == 0;
  }
  std::optional<std::string> saved_[2];
};

TEST_F(ExtraMemory, EmsAnswersUnderItsDeviceName) {
  EXPECT_TRUE(HasEmmName());
  EXPECT_EQ(Ems({.ax = 0x4000}).ah(), 0);
  const Registers version = Ems({.ax = 0x4600});
  EXPECT_EQ(version.ah(), 0);
  // The version is in BCD: 40h means 4.0.
  EXPECT_EQ(version.al(), 0x40);
  const Registers frame = Ems({.ax = 0x4100});
  EXPECT_EQ(frame.ah(), 0);
  EXPECT_EQ(frame.bx, 0xE000);
  const Registers counts = Ems({.ax = 0x4200});
  EXPECT_EQ(counts.dx, 64);  // 1024 KB in 16 KB pages
  EXPECT_EQ(counts.bx, 64);
}

TEST_F(ExtraMemory, EmsPagesKeepTheirBytesAcrossRemapping) {
  const Registers allocated = Ems({.ax = 0x4300, .bx = 3});
  ASSERT_EQ(allocated.ah(), 0);
  const uint16_t handle = allocated.dx;
  EXPECT_EQ(Ems({.ax = 0x4200}).bx, 61);
  struct Step {
    uint8_t physical;
    uint16_t logical;
    uint8_t fill;
  };
  // Each logical page is written through one window and read back through another.
  const Step writes[] = {{0, 0, 'a'}, {0, 1, 'b'}, {1, 2, 'c'}};
  for (const Step& s : writes) {
    ASSERT_EQ(
        Ems({.ax = static_cast<uint16_t>(0x4400 | s.physical), .bx = s.logical, .dx = handle}).ah(),
        0);
    std::memset(Frame(s.physical), s.fill, kPage);
    Frame(s.physical)[kPage - 1] = static_cast<uint8_t>(s.fill + 1);  // the page's last byte too
  }
  // Page 0 returns through window 2 and page 2 through window 3, so the bytes must follow the page
  // and not the window.
  const Step reads[] = {{2, 0, 'a'}, {0, 1, 'b'}, {3, 2, 'c'}};
  for (const Step& s : reads) {
    SCOPED_TRACE(s.logical);
    ASSERT_EQ(
        Ems({.ax = static_cast<uint16_t>(0x4400 | s.physical), .bx = s.logical, .dx = handle}).ah(),
        0);
    EXPECT_EQ(Frame(s.physical)[0], s.fill);
    EXPECT_EQ(Frame(s.physical)[kPage / 2], s.fill);
    EXPECT_EQ(Frame(s.physical)[kPage - 1], s.fill + 1);
  }
  // Unmapping writes the window back: the page reads the same when mapped again.
  Frame(0)[7] = 'z';
  // Logical page FFFFh unmaps the window. Clearing the window afterwards must not reach page 1,
  // which is why the 'z' and the 'b' beside it are still found through window 1.
  EXPECT_EQ(Ems({.ax = 0x4400, .bx = 0xFFFF, .dx = handle}).ah(), 0);
  std::memset(Frame(0), 0, kPage);
  ASSERT_EQ(Ems({.ax = 0x4401, .bx = 1, .dx = handle}).ah(), 0);
  EXPECT_EQ(Frame(1)[7], 'z');
  EXPECT_EQ(Frame(1)[8], 'b');

  EXPECT_EQ(Ems({.ax = 0x4500, .dx = handle}).ah(), 0);
  EXPECT_EQ(Ems({.ax = 0x4200}).bx, 64);
  // Freeing twice is refused: once its pages are given back, the handle is unknown.
  EXPECT_EQ(Ems({.ax = 0x4500, .dx = handle}).ah(), 0x83);
}

TEST_F(ExtraMemory, EmsRefusesWhatItCannotDo) {
  const uint16_t handle = Ems({.ax = 0x4300, .bx = 2}).dx;
  struct Row {
    const char* label;
    Registers in;
    uint8_t status;
  };
  // The two page counts differ in kind: 65 is more than the 64 that exist, while 63 exist but only
  // 62 are free beside this handle. The window number is in AL, so 4404h asks for a fifth window
  // where 0 to 3 exist.
  const Row rows[] = {
      {"logical page past the handle's", {.ax = 0x4400, .bx = 2, .dx = handle}, 0x8A},
      {"physical page past the frame", {.ax = 0x4404, .bx = 0, .dx = handle}, 0x8B},
      {"unknown handle", {.ax = 0x4400, .bx = 0, .dx = 77}, 0x83},
      {"more pages than there are", {.ax = 0x4300, .bx = 65}, 0x87},
      {"more pages than are free", {.ax = 0x4300, .bx = 63}, 0x88},
      {"no pages", {.ax = 0x4300, .bx = 0}, 0x89},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Ems(row.in).ah(), row.status);
  }
  // None of the refused requests may have taken pages: 64 less the handle's 2.
  EXPECT_EQ(Ems({.ax = 0x4200}).bx, 62);
}

TEST_F(ExtraMemory, XmsRoundTripThroughConventionalMemory) {
  Registers check{.ax = 0x4300};
  Intr(0x2F, check);
  EXPECT_EQ(check.al(), 0x80);
  EXPECT_EQ(Xms({.ax = 0x0000}).ax, 0x0300);
  EXPECT_EQ(Xms({.ax = 0x0800}).ax, 2048);

  const Registers allocated = Xms({.ax = 0x0900, .dx = 64});
  ASSERT_EQ(allocated.ax, 1);
  const uint16_t handle = allocated.dx;
  // DX gives the total that is free, in KB.
  EXPECT_EQ(Xms({.ax = 0x0800}).dx, 2048 - 64);
  const Registers info = Xms({.ax = 0x0E00, .dx = handle});
  EXPECT_EQ(info.ax, 1);
  EXPECT_EQ(info.dx, 64);

  uint16_t buffer = 0;
  uint16_t largest = 0;
  ASSERT_EQ(memory::AllocateMemory(0x0400, buffer, largest), kDosOk);  // 16 KB
  uint8_t* bytes = memory::At(buffer, 0);
  for (int i = 0; i < 0x4000; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // The move request lies in the buffer's last paragraph.
  const uint16_t request = static_cast<uint16_t>(buffer + 0x3FF);
  // Builds the packed request: length, source handle and offset, destination handle and offset, 4
  // + 2 + 4 + 2 + 4 = 16 bytes, just one paragraph. It is copied field by field, as a C++ struct
  // would put padding after the handles.
  auto Move = [&](uint32_t length, uint16_t from, uint32_t fromOffset, uint16_t to,
                  uint32_t toOffset) {
    uint8_t* r = memory::At(request, 0);
    std::memcpy(r, &length, 4);
    std::memcpy(r + 4, &from, 2);
    std::memcpy(r + 6, &fromOffset, 4);
    std::memcpy(r + 10, &to, 2);
    std::memcpy(r + 12, &toOffset, 4);
    return Xms({.ax = 0x0B00, .si = 0, .ds = request});
  };
  // With handle 0 the offset is a real-mode address, segment in the high word and offset in the
  // low one.
  const uint32_t conventional = static_cast<uint32_t>(buffer) << 16;  // buffer:0000
  ASSERT_EQ(Move(0x3FF0, 0, conventional, handle, 40 * 1024).ax, 1);
  std::vector<uint8_t> original(bytes, bytes + 0x3FF0);
  // Cleared so that the comparison can succeed only if the second move really brings the bytes
  // back.
  std::memset(bytes, 0, 0x3FF0);
  ASSERT_EQ(Move(0x3FF0, handle, 40 * 1024, 0, conventional).ax, 1);
  EXPECT_EQ(std::memcmp(bytes, original.data(), 0x3FF0), 0);

  struct Row {
    const char* label;
    uint32_t length;
    uint16_t from;
    uint32_t fromOffset;
    uint16_t to;
    uint32_t toOffset;
    uint8_t error;
  };
  // The second row starts 10h bytes before the end of the 64 KB block and asks for 20h. The same
  // kind of overrun has its own code for source and destination, and so has an unknown handle.
  const Row rows[] = {
      {"odd length", 3, 0, conventional, handle, 0, 0xA7},
      {"past the block's end", 0x20, 0, conventional, handle, 64 * 1024 - 0x10, 0xA6},
      {"from past the block's end", 0x20, handle, 64 * 1024, 0, conventional, 0xA4},
      {"unknown source handle", 2, 9, 0, handle, 0, 0xA3},
      {"unknown destination handle", 2, 0, conventional, 9, 0, 0xA5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Registers out = Move(row.length, row.from, row.fromOffset, row.to, row.toOffset);
    EXPECT_EQ(out.ax, 0);
    EXPECT_EQ(out.bl(), row.error);
  }

  EXPECT_EQ(Xms({.ax = 0x0A00, .dx = handle}).ax, 1);
  const Registers again = Xms({.ax = 0x0A00, .dx = handle});
  EXPECT_EQ(again.ax, 0);
  EXPECT_EQ(again.bl(), 0xA2);
  EXPECT_EQ(Xms({.ax = 0x0800}).dx, 2048);
  // One KB more than there is, with all memory free again.
  const Registers tooMuch = Xms({.ax = 0x0900, .dx = 2049});
  EXPECT_EQ(tooMuch.ax, 0);
  EXPECT_EQ(tooMuch.bl(), 0xA0);
}

TEST_F(ExtraMemory, SizeZeroTurnsADriverOff) {
  Size("0", "2048");
  EXPECT_FALSE(HasEmmName());
  // With no driver the call comes back with AX as it was; an answer would have put a status in AH.
  EXPECT_EQ(Ems({.ax = 0x4000}).ax, 0x4000);  // unanswered
  Registers xmsCheck{.ax = 0x4300};
  Intr(0x2F, xmsCheck);
  // Each size counts for its own driver: with EMS off, XMS still answers.
  EXPECT_EQ(xmsCheck.al(), 0x80);

  Size("1024", "0");
  EXPECT_TRUE(HasEmmName());
  Registers check{.ax = 0x4300};
  Intr(0x2F, check);
  EXPECT_EQ(check.ax, 0x4300);
  // The marks in BX and ES must survive, since a program would take any other values there for the
  // driver's entry point.
  Registers entry{.ax = 0x4310, .bx = 0x1111, .es = 0x2222};
  Intr(0x2F, entry);
  EXPECT_EQ(entry.bx, 0x1111);
  EXPECT_EQ(entry.es, 0x2222);
}

}  // namespace
