// The swapping executor with real children (shell scripts with DOS names): the memory
// image through each store, the chain while the child runs, swap-file directories and
// names, redirections, batch files through the interpreter, results and handles.
#include "launcher/swap_exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "launcher/command_resolution.h"
#include "launcher/redirection.h"
#include "launcher/resident_part.h"
#include "launcher/swap_store.h"
#include "launcher_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"
#include "platform/memory/program_code_seam.h"
#include "support/exit_capture.h"

namespace {

namespace fs = std::filesystem;
using launcher::RunCommand;
using launcher::resident::McbOwner;
using launcher::resident::McbSize;
using launcher::resident::McbType;
using launchertest::PassThroughResponder;
using platform::Registers;
using testsupport::DosTempDir;

// Runs small shell scripts as children of RunCommand and checks what happens to the calling
// program's memory, files and handles. MakeImage lays a pattern over the door's blocks, then
// Capture and StoreStream record the image and the bytes a store should receive. A hook set with
// OnChildStart looks at the MCB chain, the store and the swap directory while the door is swapped
// out, and a second Capture after the run must equal the first. The snapshots have to be taken
// after MakeImage and before RunCommand, and the store can be read from the hook alone, because
// the resident part's state is in memory just for the run.
constexpr uint16_t kDoorFlags = 0x0207;
// Lacks the bits 0x0001 and 0x0002 of kDoorFlags, which select expanded and extended memory in the
// last test, so the swap file is the one store left.
constexpr uint16_t kFileOnly = 0x0204;

uint16_t Psp() {
  return platform::memory::CurrentPsp();
}

// DOS keeps the segment of the first MCB in the word just before the list of lists, hence the
// offset minus 2.
uint16_t FirstMcb() {
  uint16_t segment = 0, offset = 0;
  platform::memory::ListOfLists(segment, offset);
  return launcher::resident::Peek16(segment, static_cast<uint16_t>(offset - 2));
}

struct Block {
  uint16_t mcb = 0;
  uint8_t type = 0;
  uint16_t owner = 0;
  uint16_t size = 0;
  bool operator==(const Block&) const = default;
};

std::vector<Block> Chain() {
  std::vector<Block> chain;
  for (uint16_t mcb = FirstMcb();; mcb = launcher::resident::NextMcb(mcb)) {
    chain.push_back({mcb, McbType(mcb), McbOwner(mcb), McbSize(mcb)});
    // Type 'M' says another block follows; anything else ends the chain. The limit stops the walk
    // after 101 entries if a damaged chain runs in a circle.
    if (McbType(mcb) != 'M' || chain.size() > 100) break;
  }
  return chain;
}

// The door's image: the whole main block from the PSP on (the resident part's bytes
// are the door's again after the run) and every other block the PSP owns, MCB
// included, plus the chain's headers.
struct Image {
  std::vector<Block> chain;
  std::vector<uint8_t> bytes;
  bool operator==(const Image&) const = default;
};

Image Capture() {
  Image image;
  image.chain = Chain();
  for (const Block& b : image.chain) {
    // Contents of free blocks are left out, so a child may overwrite them without making two
    // images differ; their headers are still compared through the chain.
    if (b.owner != Psp()) continue;
    // The main block's own MCB paragraph is skipped here, while other blocks start at theirs. An
    // MCB at 0x3000 with size 0x0123 gives 0x30000 up to 0x31240, which is 0x1240 bytes: one
    // header paragraph and 0x0123 of data.
    const uint32_t from = b.mcb == Psp() - 1 ? platform::memory::Linear(Psp(), 0) : b.mcb * 16u;
    const uint32_t to = (b.mcb + 1u + b.size) * 16u;
    image.bytes.insert(image.bytes.end(), platform::memory::At(from),
                       platform::memory::At(from) + (to - from));
  }
  return image;
}

std::string Bytes(uint32_t linear, uint32_t size) {
  return std::string(reinterpret_cast<const char*>(platform::memory::At(linear)), size);
}

// Low byte first, as the processor stores words: 0x0123 becomes the bytes 23 01.
std::string Word(uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// What the store must hold, taken from memory before the run: the main block behind the
// resident part; then for each further block in chain order its 16-byte descriptor (MCB
// segment, size, data offset 0, paragraphs saved = size + 1, blocks still to come, six
// zero bytes), its MCB paragraph and its contents.
std::string StoreStream(const std::vector<uint16_t>& further) {
  const uint16_t mainSize = McbSize(Psp() - 1);
  // The first 0x0580 bytes, or 0x58 paragraphs, stay in memory as the resident part and never
  // reach the store. A main block of 0x1000 paragraphs therefore contributes 0x0FA8 of them.
  std::string stream = Bytes(platform::memory::Linear(Psp(), 0x0580), (mainSize - 0x58u) * 16u);
  for (std::size_t k = 0; k < further.size(); ++k) {
    // The caller passes data segments as the allocator returns them; the MCB is one paragraph
    // lower.
    const uint16_t mcb = further[k] - 1;
    const uint16_t size = McbSize(mcb);
    // With two further blocks, the first of size 0x0123 gets the words MCB, 0x0123, 0, 0x0124 and
    // 1, and the second ends its words with 0. Five words and six zero bytes fill one paragraph.
    stream += Word(mcb) + Word(size) + Word(0) + Word(static_cast<uint16_t>(size + 1)) +
              Word(static_cast<uint16_t>(further.size() - 1 - k)) + std::string(6, '\0');
    stream += Bytes(mcb * 16u, (size + 1u) * 16u);
  }
  return stream;
}

// The launcher's state as the resident part holds it during the run (PSP:028Fh).
uint16_t StoreHandle() {
  // Meaningful during the run only: afterwards these bytes belong to the door's image again.
  return launcher::resident::Peek16(Psp(), 0x028F + 14);
}
uint16_t PageFrame() {
  return launcher::resident::Peek16(Psp(), 0x028F + 12);
}

// The store's first size bytes while the child runs: EMS pages through physical page 0;
// extended memory moved in pieces into free conventional memory at scratch.
std::string ReadEms(uint32_t size) {
  std::string bytes;
  for (uint16_t page = 0; bytes.size() < size; ++page) {
    // AL = 0 is the physical page and BX the logical one, so each 16 KB page appears in turn at
    // the start of the page frame. A failed mapping is reported but still adds 0x4000 bytes, so
    // the loop ends.
    Registers map{.ax = 0x4400, .bx = page, .dx = StoreHandle()};
    platform::Intr(0x67, map);
    EXPECT_EQ(map.ah(), 0) << "page " << page;
    bytes += Bytes(PageFrame() * 16u, 0x4000);
  }
  return bytes.substr(0, size);
}

// The scratch area needs 0x0801 paragraphs, one for the request and 0x0800 for a piece. The block
// passed in has been freed by the time the child starts and is 0x2001 paragraphs long.
std::string ReadXms(uint32_t size, uint16_t scratch) {
  Registers entry{.ax = 0x4310};
  platform::Intr(0x2F, entry);
  constexpr uint32_t kPiece = 0x8000;
  const uint16_t requestSegment = scratch;  // 16 bytes, then the piece
  const uint16_t pieceSegment = static_cast<uint16_t>(scratch + 1);
  std::string bytes;
  for (uint32_t offset = 0; offset < size; offset += kPiece) {
    // An extended memory move takes an even byte count, so an odd rest is rounded up and the
    // surplus byte cut off at the end. A size of 0x12340 is read as 0x8000, 0x8000 and 0x2340.
    const uint32_t length = std::min(kPiece, (size - offset + 1) & ~1u);  // even, in the block
    // The request is 16 packed bytes: length (4), source handle (2), source offset (4), target
    // handle (2), target address (4). It is built byte by byte because the fields are not aligned.
    uint8_t* request = platform::memory::At(requestSegment, 0);
    const auto put32 = [](uint8_t* p, uint32_t v) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(request, length);
    request[4] = static_cast<uint8_t>(StoreHandle());
    request[5] = static_cast<uint8_t>(StoreHandle() >> 8);
    put32(request + 6, offset);
    request[10] = request[11] = 0;  // conventional memory, as segment:offset
    // With target handle 0 the address is a far pointer, offset in the low word and segment in the
    // high word: segment 0x2001 is stored as 00 00 01 20.
    put32(request + 12, uint32_t{pieceSegment} << 16);
    Registers move{.ax = 0x0B00, .si = 0, .ds = requestSegment};
    platform::memory::CallFar(entry.es, entry.bx, move);
    EXPECT_EQ(move.ax, 1) << "move at " << offset;
    bytes += Bytes(pieceSegment * 16u, length);
  }
  return bytes.substr(0, size);
}

void FillPattern(uint16_t segment, uint32_t bytes, uint8_t seed) {
  uint8_t* p = platform::memory::At(segment, 0);
  // Without the shifted term the pattern would repeat every 256 bytes, since 7 * 256 is 0 in a
  // byte. The term adds one for each 512 bytes, so with seed 1 byte 0 is 1 and byte 512 is 2, and
  // a piece restored at the wrong place shows up.
  for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
}

// Overwrites the data of every free block (headers kept), as a child would.
void ScribbleFreeMemory() {
  for (const Block& b : Chain()) {
    // The MCBs must survive, or the chain could no longer be walked when the door's blocks are
    // taken back.
    if (b.owner == 0) std::memset(platform::memory::At(b.mcb + 1, 0), 0xEE, b.size * 16u);
  }
}

std::vector<std::string> Entries(const DosTempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.host()))
    names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order; sorting lets the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

class SwapExecTest : public launchertest::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    platform::memory::ResetMemory();
    launchertest::WriteScript(bin_, "TRUE.COM", "exit 0");
    launchertest::WriteScript(bin_, "EXIT3.COM", "exit 3");
    // With TMP on an otherwise empty directory and TEMP unset, whatever appears in swap_ during a
    // run is the swap file.
    env_.Set("TMP", swap_.dos());
    env_.Set("TEMP", std::nullopt);
  }
  void TearDown() override {
    LauncherTest::TearDown();
    platform::memory::ResetMemory();
  }

  // Two further blocks of the door's own and a pattern in every byte of the image.
  void MakeImage() {
    uint16_t largest = 0;
    ASSERT_EQ(platform::memory::AllocateMemory(0x0123, blockA_, largest), 0);
    // Block B is 0x20010 bytes, more than a 64 KB segment, so saving and restoring it has to cross
    // segments, expanded memory pages and transfer pieces.
    ASSERT_EQ(platform::memory::AllocateMemory(0x2001, blockB_, largest), 0);
    FillPattern(Psp() + 0x58, (McbSize(Psp() - 1) - 0x58) * 16u, 1);
    FillPattern(blockA_, 0x0123 * 16u, 2);
    FillPattern(blockB_, 0x2001 * 16u, 3);
    // The PSP as a door with files open has it: handle entries past the standard five.
    for (uint16_t entry = 5; entry < 20; ++entry) {
      *platform::memory::At(Psp(), static_cast<uint16_t>(0x18 + entry)) =
          static_cast<uint8_t>(entry + 0x10);
    }
  }

  std::string Bin(const std::string& name) const { return bin_.dos() + name; }

  launchertest::ScopedEnv env_;
  DosTempDir bin_;
  DosTempDir swap_;
  uint16_t blockA_ = 0;
  uint16_t blockB_ = 0;
};

enum class Expect { kEms, kXms, kFile };

struct StoreRow {
  const char* name;
  Expect store;
  bool emsNameAbsent;
  bool emsVersion2;
  bool xmsAbsent;
};

TEST_F(SwapExecTest, ImageComesBackByteForByteThroughEachStore) {
  const StoreRow rows[] = {
      {"expanded memory", Expect::kEms, false, false, false},
      {"no EMMXXXX0: extended memory", Expect::kXms, true, false, false},
      {"EMS 3.2 is fine, 2.x is not: extended memory", Expect::kXms, false, true, false},
      {"neither: swap file", Expect::kFile, true, false, true},
  };
  for (const StoreRow& row : rows) {
    SCOPED_TRACE(row.name);
    // MakeImage allocates both blocks again for each row, so the chain has to start afresh.
    platform::memory::ResetMemory();
    MakeImage();
    PassThroughResponder machine;
    if (row.emsVersion2) {
      // Just the version call is answered here; every other expanded memory call still reaches the
      // host. AL holds the version as two digits, 0x20 for 2.0, and AH = 0 means success.
      machine.On(0x67, [](Registers& r) {
        if (r.ah() != 0x46) return false;
        r.ax = 0x0020;  // version 2.0
        return true;
      });
    }
    if (row.xmsAbsent) {
      // AX = 4300h asks whether an extended memory driver is present, and AL = 80h is the reply
      // for yes, so 0 hides the driver.
      machine.On(0x2F, [](Registers& r) {
        if (r.ax != 0x4300) return false;
        r.set_al(0);
        return true;
      });
    }
    // A driver is recognised by its name at a fixed offset in the segment this vector points to;
    // moving the vector takes the name out of view.
    if (row.emsNameAbsent) platform::memory::SetVector(0x67, 0x0070, 0x0000);
    const Image before = Capture();
    const std::string stream = StoreStream({blockA_, blockB_});

    bool ran = false;
    std::vector<std::string> swapFiles;
    std::string stored;
    launchertest::OnChildStart([&] {
      ran = true;
      // The same byte stream in each store, read before the child could touch memory.
      switch (row.store) {
        case Expect::kEms:
          stored = ReadEms(static_cast<uint32_t>(stream.size()));
          break;
        case Expect::kXms:
          stored = ReadXms(static_cast<uint32_t>(stream.size()), blockB_);
          break;
        case Expect::kFile: {
          const auto files = Entries(swap_);
          if (files.size() == 1) stored = swap_.Read(files[0]);
          break;
        }
      }
      // 0x58 paragraphs are the 0x0580 bytes that StoreStream skips, so the resident size and the
      // start of the stored data must change together.
      EXPECT_EQ(McbSize(Psp() - 1), 0x58) << "main block shrunk to the resident part";
      EXPECT_EQ(McbOwner(blockA_ - 1), 0) << "further block freed";
      EXPECT_EQ(McbOwner(blockB_ - 1), 0) << "further block freed";
      // PSP:002Ch holds the environment's segment. Its block is owned by the PSP like the others
      // but has to remain for the run.
      const uint16_t env = launcher::resident::Peek16(Psp(), 0x2C);
      EXPECT_NE(env, 0);
      EXPECT_EQ(McbOwner(env - 1), Psp()) << "the environment block stays";
      swapFiles = Entries(swap_);
      // With the freed memory overwritten, the image can match after the run only if its contents
      // came back from the store.
      ScribbleFreeMemory();
    });
    // 0xFFFF asks for more paragraphs than conventional memory can offer, which forces the swap.
    EXPECT_EQ(RunCommand(Bin("TRUE.COM"), "", kDoorFlags, 0xFFFF, true), 0x0000);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Capture() == before) << "the image differs after the run";
    // Equal lengths are required before the loop indexes both strings. The loop stops at the first
    // difference to keep a failure to one message.
    ASSERT_EQ(stored.size(), stream.size());
    for (std::size_t at = 0; at < stream.size(); ++at) {
      if (stored[at] != stream[at]) {
        ADD_FAILURE() << "the store differs from byte " << at;
        break;
      }
    }
    // AH = 43h allocates expanded memory and 45h gives it back; both must occur when that store is
    // used, and not both otherwise.
    EXPECT_EQ(machine.Count(0x67, 0x43) > 0 && machine.Count(0x67, 0x45) > 0,
              row.store == Expect::kEms);
    // Extended memory is asked for exactly when expanded memory did not do.
    EXPECT_EQ(machine.Count(0x2F, 0x43) > 0, row.store != Expect::kEms);
    EXPECT_EQ(swapFiles.size(), row.store == Expect::kFile ? 1u : 0u);
    EXPECT_TRUE(Entries(swap_).empty()) << "the swap file is deleted";
  }
}

TEST_F(SwapExecTest, SwapFileIsSizedInAdvanceOnALocalDrive) {
  MakeImage();
  PassThroughResponder machine;
  uintmax_t size = 0;
  launchertest::OnChildStart([&] {
    const auto files = Entries(swap_);
    ASSERT_EQ(files.size(), 1u);
    size = fs::file_size(swap_.Host(files[0]));
  });
  EXPECT_EQ(RunCommand(Bin("TRUE.COM"), "", kFileOnly, 0xFFFF, false), 0);
  // Each further block costs two paragraphs beyond its size, one for the descriptor and one for
  // its MCB: 0x0123 becomes 0x0125, or 0x1250 bytes.
  const uint32_t paragraphs = (McbSize(Psp() - 1) - 0x58) + (0x0123 + 2) + (0x2001 + 2);
  EXPECT_EQ(size, paragraphs * 16u);
}

TEST(ShouldPreallocate, Decision) {
  struct Row {
    uint16_t flags;
    bool remote;
    bool sized;
  };
  // In these rows 0x0100 rules out sizing even on a local drive, while 0x0200 rules it out on a
  // remote one alone: 0x0007 on a remote drive is still sized.
  const Row rows[] = {
      {0x0207, false, true},  {0x0207, true, false},  {0x0007, true, true},
      {0x0107, false, false}, {0x0307, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.flags << " remote " << row.remote);
    EXPECT_EQ(launcher::ShouldPreallocate(row.flags, row.remote), row.sized);
  }
}

TEST_F(SwapExecTest, NoSwapWhenTheLargestFreeBlockIsLarger) {
  MakeImage();
  const uint16_t mainSize = McbSize(Psp() - 1);
  uint16_t seen = 0;
  launchertest::OnChildStart([&] { seen = McbSize(Psp() - 1); });
  // Just 0x0010 paragraphs are asked for and more are free, so the door stays whole in memory. The
  // child's code comes back the same way as after a swap.
  EXPECT_EQ(RunCommand(Bin("EXIT3.COM"), "", kDoorFlags, 0x0010, false), 0x0003);
  EXPECT_EQ(seen, mainSize);
  EXPECT_TRUE(Entries(swap_).empty());
}

TEST_F(SwapExecTest, Results) {
  bin_.Write("PLAIN.COM", "not executable");
  // The interpreter named here does not exist, so both the batch file and the empty program, which
  // need it, end in 0x0207.
  launcher::Lookup().OverrideEnvironment = {"COMSPEC=Q:\\X.COM", "TMP=" + swap_.dos()};
  bin_.Write("GO.BAT", "x");
  struct Row {
    std::string program;
    uint16_t result;
  };
  // A zero high byte means the child ran and the low byte is its exit code. The other rows have a
  // nonzero high byte, which keeps a failed start apart from a child's own code. PLAIN.COM exists
  // but was written without the execute bit.
  const Row rows[] = {
      {Bin("EXIT3.COM"), 0x0003}, {Bin("TRUE.COM"), 0x0000}, {Bin("MISSING.COM"), 0x0200},
      {Bin("PLAIN.COM"), 0x0305}, {Bin("*.COM"), 0x0203},    {"Q:\\X.COM", 0x0201},
      {"1:X.COM", 0x0204},        {Bin("GO.BAT"), 0x0207},   {"", 0x0207},
  };
  const Image before = Capture();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    EXPECT_EQ(RunCommand(row.program, "", kDoorFlags, 0xFFFF, false), row.result);
    EXPECT_TRUE(Capture() == before);
    EXPECT_TRUE(Entries(swap_).empty());
  }
}

// A store is given back once: a run's restorers may ask again after a failed write gave
// it back, and the second time must neither free a handle nor delete a file that is no
// longer the run's.
TEST_F(SwapExecTest, ReleaseGivesTheStoreBackOnce) {
  using launcher::resident::LauncherState;
  using launcher::resident::StoreKind;
  {
    SCOPED_TRACE("expanded memory");
    PassThroughResponder machine;
    LauncherState state;
    ASSERT_EQ(launcher::ReserveStore(launcher::storeflag::kUseEms, "", 0x0100, state),
              StoreKind::kEms);
    // The stream works on the state that ReserveStore has just filled in, so the reservation has
    // to come first.
    launcher::SwapStream stream(state, Psp());
    stream.Release();
    stream.Release();
    EXPECT_EQ(machine.Count(0x67, 0x45), 1);
  }
  {
    SCOPED_TRACE("swap file");
    LauncherState state;
    ASSERT_EQ(launcher::ReserveStore(
                  launcher::storeflag::kUseSwapFile | launcher::storeflag::kCreateUnique,
                  swap_.dos(), 0x0100, state),
              StoreKind::kFile);
    const std::vector<std::string> files = Entries(swap_);
    ASSERT_EQ(files.size(), 1u);
    launcher::SwapStream stream(state, Psp());
    stream.Release();
    EXPECT_TRUE(Entries(swap_).empty());
    // Reusing the exact name shows whether the second Release would still delete by the name it
    // remembers.
    swap_.Write(files[0], "another program's file by the same name");
    stream.Release();
    EXPECT_EQ(Entries(swap_), files);
  }
}

TEST_F(SwapExecTest, LayoutErrorRefusesWithNothingReserved) {
  // Fewer paragraphs than the 0x58 that stay resident. The fixture's TearDown restores the normal
  // count.
  platform::memory::seams::SetCodeParagraphs(0x40);
  const Image before = Capture();
  EXPECT_EQ(RunCommand(Bin("TRUE.COM"), "", kFileOnly, 0xFFFF, false), 0x0102);
  EXPECT_TRUE(Capture() == before);
  EXPECT_TRUE(Entries(swap_).empty());
}

TEST_F(SwapExecTest, SwapDirectoryChoice) {
  env_.Set("TMP", std::nullopt);  // the host's own temporary directory for the fixtures
  DosTempDir other;
  DosTempDir current;
  current.Write("KEEP.TXT", "x");
  swap_.Write("AFILE", "x");
  fs::create_directory(swap_.Host("RO"));
  fs::permissions(swap_.Host("RO"), fs::perms::owner_read | fs::perms::owner_exec);
  // Declared after the directory it enters, so it is destroyed first and the old directory is
  // current again before this one is removed.
  launchertest::ScopedCurrentDir cwd(current.dos());
  struct Row {
    const char* name;
    std::optional<std::string> tmp;
    std::optional<std::string> temp;
    const DosTempDir* expected;
  };
  const Row rows[] = {
      {"TMP read-only, TEMP unset: current directory", swap_.dos() + "RO", std::nullopt, &current},
      {"TMP a file: TEMP", swap_.dos() + "AFILE", other.dos(), &other},
      {"TMP missing: TEMP", swap_.dos() + "NONE", other.dos(), &other},
      {"TMP without its backslash", other.dos().substr(0, other.dos().size() - 1), std::nullopt,
       &other},
      {"TMP the interpreter's read-only drive: TEMP", "Z:\\", other.dos(), &other},
      {"TMP and TEMP read-only drives: current directory", "Z:\\", "z:\\", &current},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env_.Set("TMP", row.tmp);
    env_.Set("TEMP", row.temp);
    std::string where;
    launchertest::OnChildStart([&] {
      for (const DosTempDir* d : {&other, &current}) {
        // KEEP.TXT is one entry that is there throughout, so the current directory counts as used
        // from two entries on and the other one from its first.
        if (Entries(*d).size() > (d == &current ? 1u : 0u)) where = d->host();
      }
    });
    EXPECT_EQ(RunCommand(Bin("TRUE.COM"), "", kFileOnly, 0xFFFF, false), 0);
    EXPECT_EQ(where, row.expected->host());
    EXPECT_EQ(Entries(current).size(), 1u);
    EXPECT_TRUE(Entries(other).empty());
  }
  fs::permissions(swap_.Host("RO"), fs::perms::owner_all);
}

TEST_F(SwapExecTest, DosTwoCountsTheSwapNameOn) {
  swap_.Write("$$AAAAAA.AAA", "a");
  swap_.Write("$$AAAAAA.AAB", "b");
  PassThroughResponder machine;
  machine.On(0x21, [](Registers& r) {
    if (r.ah() != 0x30) return false;
    // AL is the major version and AH the minor: 2 and 0x1E, which is 30. DOS 2 has no call that
    // creates a uniquely named file, so the launcher must find a free name itself; with AAA and
    // AAB taken it arrives at AAC.
    r.ax = 0x1E02;  // DOS 2.30
    return true;
  });
  std::vector<std::string> during;
  launchertest::OnChildStart([&] { during = Entries(swap_); });
  EXPECT_EQ(RunCommand(Bin("TRUE.COM"), "", kFileOnly, 0xFFFF, false), 0);
  EXPECT_EQ(during, (std::vector<std::string>{"$$AAAAAA.AAA", "$$AAAAAA.AAB", "$$AAAAAA.AAC"}));
  EXPECT_EQ(Entries(swap_), (std::vector<std::string>{"$$AAAAAA.AAA", "$$AAAAAA.AAB"}));
  EXPECT_EQ(swap_.Read("$$AAAAAA.AAB"), "b");
}

TEST(ParseRedirections, Forms) {
  struct Row {
    std::string tail;
    bool ok;
    std::string rest;
    std::array<std::string, 3> names;
  };
  // The names are those for input, output and error output, in that order, and a leading '>' in a
  // name marks appending. Removing a redirection leaves the blanks around it, so "a > out.txt b"
  // becomes "a  b". A semicolon ends a name and stays in the tail; a second output or a missing
  // name is an error.
  const Row rows[] = {
      {"prog <in.txt >>log.txt", true, "prog  ", {"in.txt", ">log.txt", ""}},
      {"a > out.txt b", true, "a  b", {"", "out.txt", ""}},
      {"a >&err.txt", true, "a ", {"", "", "err.txt"}},
      {"a >&>err.txt", true, "a ", {"", "", ">err.txt"}},
      {"a <in;b", true, "a ;b", {"in", "", ""}},
      {"a >x >y", false, "", {}},
      {"a >", false, "", {}},
      {"a >   ", false, "", {}},
      {"a < >x", false, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    std::string tail = row.tail;
    launcher::Redirections r;
    // Parsing starts at the first redirection sign and edits the tail in place, hence the copy of
    // the row's text.
    EXPECT_EQ(launcher::ParseRedirections(tail, tail.find_first_of("<>"), r), row.ok);
    if (row.ok) {
      EXPECT_EQ(tail, row.rest);
      EXPECT_EQ(r.names, row.names);
    }
  }
}

// Comparing inodes shows that a handle refers to the same file as before, even if it was
// duplicated and put back in between.
ino_t InodeOf(platform::DosHandle handle) {
  struct stat st {};
  fstat(platform::dos::HostFdOf(handle), &st);
  return st.st_ino;
}

TEST_F(SwapExecTest, RedirectionsReachTheChildAndLeaveTheTail) {
  launchertest::WriteScript(bin_, "CAT.COM", "echo \"args:$*\"; cat");
  bin_.Write("IN.TXT", "input line\n");
  bin_.Write("LOG.TXT", "old\n");
  launchertest::ScopedCurrentDir cwd(bin_.dos());
  const ino_t stdoutBefore = InodeOf(1);
  EXPECT_EQ(RunCommand(Bin("CAT.COM"), "x <in.txt y >>log.txt", kDoorFlags, 0xFFFF, false), 0);
  // The script receives the tail with both redirections cut out, and the shell's word splitting
  // reduces the blanks to "x y". The old line is still there because >> appends.
  EXPECT_EQ(bin_.Read("LOG.TXT"), "old\nargs:x y\ninput line\n");
  EXPECT_EQ(InodeOf(1), stdoutBefore);
}

TEST_F(SwapExecTest, BadRedirectionsChangeNothing) {
  launchertest::ScopedCurrentDir cwd(bin_.dos());
  MakeImage();
  const Image before = Capture();
  const ino_t inodes[3] = {InodeOf(0), InodeOf(1), InodeOf(2)};
  struct Row {
    const char* tail;
    uint16_t result;
  };
  // The high byte 6 marks a redirection failure. The low byte is 0 for a tail that cannot be
  // parsed, otherwise the DOS error: 2 for file not found, 3 for path not found.
  const Row rows[] = {
      {">a.txt >b.txt", 0x0600},
      {">   ", 0x0600},
      {">out.txt <missing.txt", 0x0602},
      {">out.txt <NOWHERE\\in.txt", 0x0603},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    EXPECT_EQ(RunCommand(Bin("TRUE.COM"), row.tail, kDoorFlags, 0xFFFF, false), row.result);
    // Capture starts at the PSP, so this also covers the handle table that MakeImage filled.
    EXPECT_TRUE(Capture() == before);
    for (int h = 0; h < 3; ++h)
      EXPECT_EQ(InodeOf(static_cast<platform::DosHandle>(h)), inodes[h]) << h;
    EXPECT_TRUE(Entries(swap_).empty());
  }
}

TEST_F(SwapExecTest, BatchFileRunsThroughTheInterpreter) {
  launchertest::WriteScript(bin_, "SHELL.COM", "echo \"$*|$MARK\" > " + bin_.Host("ARGS.TXT"));
  bin_.Write("GO.BAT", "x");
  launcher::Lookup().OverrideEnvironment = {"COMSPEC=" + Bin("SHELL.COM") + " /E:512",
                                            "TMP=" + swap_.dos(), "MARK=passed"};
  MakeImage();
  const Image before = Capture();
  EXPECT_EQ(RunCommand(Bin("GO"), "one two", kDoorFlags, 0xFFFF, true), 0);
  // The switches in COMSPEC come before /c, and GO has been resolved to the full name GO.BAT. MARK
  // is set in the override alone, so its value shows that the child got that environment.
  EXPECT_EQ(bin_.Read("ARGS.TXT"), "/E:512 /c " + Bin("GO.BAT") + " one two|passed\n");
  EXPECT_TRUE(Capture() == before);
}

TEST_F(SwapExecTest, DoorFilesAreNotInheritedAndStayIntact) {
  bin_.Write("DOOR.DAT", "abcdef");
  platform::DosHandle door = 0;
  ASSERT_EQ(platform::dos::Open(Bin("DOOR.DAT"), platform::openmode::kReadWrite, door), 0);
  EXPECT_GE(door, 5);
  uint32_t position = 0;
  // Moving to offset 2 gives the door a position that the run could disturb; the read afterwards
  // must deliver "cdef", four bytes of the eight asked for.
  platform::dos::Seek(door, 2, platform::SeekOrigin::kStart, position);
  const int fd = platform::dos::HostFdOf(door);
  launchertest::WriteScript(
      bin_, "FDS.COM",
      "readlink /proc/$$/fd/" + std::to_string(fd) + " > " + bin_.Host("SEEN.TXT") + "; exit 0");
  EXPECT_EQ(RunCommand(Bin("FDS.COM"), "", kDoorFlags, 0xFFFF, false), 0);
  // The child may have some other file under the same descriptor number, so the test looks for the
  // door's file name and does not demand an empty answer.
  EXPECT_EQ(bin_.Read("SEEN.TXT").find("DOOR.DAT"), std::string::npos) << bin_.Read("SEEN.TXT");
  char bytes[8] = {};
  uint32_t done = 0;
  EXPECT_EQ(platform::dos::Read(door, bytes, 8, done), 0);
  EXPECT_EQ(std::string(bytes, done), "cdef");
  platform::dos::Close(door);
}

TEST_F(SwapExecTest, ChainModeEndsTheDoorWithTheChildsCode) {
  exitcapture::ExitCapture capture;
  uint16_t mainSize = 0;
  launchertest::OnChildStart([&] { mainSize = McbSize(Psp() - 1); });
  // In chain mode RunCommand ends the program and does not return, so the exit is captured and its
  // code compared. The size seen by the hook shows that the door was swapped out here too.
  EXPECT_EQ(exitcapture::EndCode([&] { RunCommand(Bin("EXIT3.COM"), "", 0x8207, 0xFFFF, false); }),
            3);
  EXPECT_EQ(mainSize, 0x58);
}

// Every store ends the door with 255 when the image cannot come back: a BBS reads 0 as
// a normal end of the door.
TEST_F(SwapExecTest, ImageLostWhileSwappedOutEndsAtOnceWith255) {
  const auto loseFile = [this] {
    for (const std::string& name : Entries(swap_)) fs::remove(swap_.Host(name));
  };
  const auto loseExtended = [] {
    Registers regs;
    regs.ax = 0x4310;
    platform::Intr(0x2F, regs);
    const uint16_t segment = regs.es;
    const uint16_t offset = regs.bx;
    // The hook does not know which handle the launcher holds, so it frees every number in the
    // range; for a handle not in use the call merely fails.
    for (uint16_t handle = 1; handle <= 32; ++handle) {
      Registers free;
      free.set_ah(0x0A);
      free.dx = handle;
      platform::memory::CallFar(segment, offset, free);
    }
  };
  const auto loseExpanded = [] {
    for (uint16_t handle = 1; handle <= 255; ++handle) {
      Registers free;
      free.ax = 0x4500;
      free.dx = handle;
      platform::Intr(0x67, free);
    }
  };
  const struct {
    const char* name;
    uint16_t flags;
    std::function<void()> lose;
  } rows[] = {{"swap file", kFileOnly, loseFile},
              {"extended memory", 0x0202, loseExtended},
              {"expanded memory", 0x0201, loseExpanded}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::memory::ResetMemory();
    exitcapture::ExitCapture capture;
    MakeImage();
    // The store is destroyed after the image was written and before the child starts, so the loss
    // is met when the image is read back.
    launchertest::OnChildStart(row.lose);
    EXPECT_EQ(
        exitcapture::EndCode([&] { RunCommand(Bin("TRUE.COM"), "", row.flags, 0xFFFF, false); }),
        255);
  }
}

}  // namespace
