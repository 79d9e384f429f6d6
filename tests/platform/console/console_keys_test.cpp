// The sysop's keyboard: terminal bytes to DOS key codes (a table), and the console's
// key queue with extended keys and Ctrl-Break.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/console/console.h"
#include "platform/console/key_decoder.h"
#include "platform/console/seam.h"

namespace console = platform::console;
using console::DecodedKey;
using console::KeyDecoder;
using console::KeyKind;

namespace {

// Tests the keyboard path at two levels. The table sends raw terminal bytes through a KeyDecoder
// and compares the kind and code of each key that comes out. The ConsoleKeysTest cases push bytes
// in with FeedTerminalInput and take keys back with ReadKey, where an extended key arrives as two
// values. Console, break handler and process end are shared by the whole process, so the fixture
// resets them around each test.
DecodedKey Ch(uint8_t code) {
  return {KeyKind::kCharacter, code};
}
// The code is a PC scan code, such as 3Bh for F1. The kind has to travel with it, since 3Bh as a
// character would be a semicolon.
DecodedKey Ext(uint8_t code) {
  return {KeyKind::kExtended, code};
}
// Carries the byte of Ctrl-C, but its own kind keeps it from being taken for a character.
const DecodedKey kBreak = {KeyKind::kBreak, 0x03};

// One decoder sees all reads, so a sequence cut between two of them is still joined: C3h and then
// A4h give the single key 84h. Flush marks the end of input, which turns a waiting lone ESC into a
// key and drops an unfinished sequence such as ESC [ 1.
std::vector<DecodedKey> Decode(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  std::vector<DecodedKey> keys;
  for (const std::string& bytes : reads) decoder.Feed(bytes, keys);
  decoder.Flush(keys);
  return keys;
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> reads;  // what each read of the terminal gave
  std::vector<DecodedKey> keys;
};

// Some strings are written in two pieces because a hex escape takes every hex digit that follows:
// "\x1bd" would be one number, not ESC and d. In sequences with a modifier, the number after the
// semicolon moves the key to another code: F1 is 3Bh, but 54h with 2 (shift); F3 is 3Dh, but 6Ah
// with 3 (alt); F10 is 44h, but 67h with 5 (ctrl).
const DecodeCase kDecodeCases[] = {
    {"letters", {"aZ1 "}, {Ch('a'), Ch('Z'), Ch('1'), Ch(' ')}},
    {"enter", {"\r"}, {Ch(0x0D)}},
    {"backspace sends DEL", {"\x7f"}, {Ch(0x08)}},
    {"ctrl-c is ctrl-break", {"\x03"}, {kBreak}},
    {"utf-8 a umlaut is CP437 84h", {"\xC3\xA4"}, {Ch(0x84)}},
    {"utf-8 split across reads", {"\xC3", "\xA4"}, {Ch(0x84)}},
    {"utf-8 without a CP437 glyph",
     {"\xE2\x82\xAC"
      "x"},
     {Ch('x')}},
    // Only the forms RFC 3629 allows are keys: a disguised byte is none.
    {"utf-8 overlong slash",
     {"\xC0\xAF"
      "x"},
     {Ch('x')}},
    {"utf-8 overlong a umlaut",
     {"\xE0\x83\xA4"
      "x"},
     {Ch('x')}},
    {"utf-8 four-byte overlong a umlaut",
     {"\xF0\x80\x83\xA4"
      "x"},
     {Ch('x')}},
    {"utf-8 surrogate",
     {"\xED\xA0\x80"
      "x"},
     {Ch('x')}},
    {"utf-8 past U+10FFFF",
     {"\xF4\x90\x80\x80"
      "x"},
     {Ch('x')}},
    {"utf-8 overlong split across reads",
     {"\xE0", "\x83",
      "\xA4"
      "x"},
     {Ch('x')}},
    {"a sequence after an overlong form is read",
     {"\xE0\x83\xA4"
      "\x1b[A"},
     {Ext(0x48)}},
    {"F1 SS3", {"\x1bOP"}, {Ext(0x3B)}},
    {"F2 SS3", {"\x1bOQ"}, {Ext(0x3C)}},
    {"F3 SS3", {"\x1bOR"}, {Ext(0x3D)}},
    {"F4 SS3", {"\x1bOS"}, {Ext(0x3E)}},
    {"F1 vt", {"\x1b[11~"}, {Ext(0x3B)}},
    {"F2 vt", {"\x1b[12~"}, {Ext(0x3C)}},
    {"F3 vt", {"\x1b[13~"}, {Ext(0x3D)}},
    {"F4 vt", {"\x1b[14~"}, {Ext(0x3E)}},
    {"F5", {"\x1b[15~"}, {Ext(0x3F)}},
    {"F6", {"\x1b[17~"}, {Ext(0x40)}},
    {"F7", {"\x1b[18~"}, {Ext(0x41)}},
    {"F8", {"\x1b[19~"}, {Ext(0x42)}},
    {"F9", {"\x1b[20~"}, {Ext(0x43)}},
    {"F10", {"\x1b[21~"}, {Ext(0x44)}},
    {"F11", {"\x1b[23~"}, {Ext(0x85)}},
    {"F12", {"\x1b[24~"}, {Ext(0x86)}},
    {"F1 linux console", {"\x1b[[A"}, {Ext(0x3B)}},
    {"F5 linux console", {"\x1b[[E"}, {Ext(0x3F)}},
    {"shift F1", {"\x1b[1;2P"}, {Ext(0x54)}},
    {"ctrl F10", {"\x1b[21;5~"}, {Ext(0x67)}},
    {"alt F3", {"\x1b[13;3~"}, {Ext(0x6A)}},
    {"up", {"\x1b[A"}, {Ext(0x48)}},
    {"down", {"\x1b[B"}, {Ext(0x50)}},
    {"right", {"\x1b[C"}, {Ext(0x4D)}},
    {"left", {"\x1b[D"}, {Ext(0x4B)}},
    {"up application mode", {"\x1bOA"}, {Ext(0x48)}},
    {"ctrl left", {"\x1b[1;5D"}, {Ext(0x73)}},
    {"home", {"\x1b[H"}, {Ext(0x47)}},
    {"home vt", {"\x1b[1~"}, {Ext(0x47)}},
    {"end", {"\x1b[F"}, {Ext(0x4F)}},
    {"end rxvt", {"\x1b[8~"}, {Ext(0x4F)}},
    {"insert", {"\x1b[2~"}, {Ext(0x52)}},
    {"delete", {"\x1b[3~"}, {Ext(0x53)}},
    {"page up", {"\x1b[5~"}, {Ext(0x49)}},
    {"page down", {"\x1b[6~"}, {Ext(0x51)}},
    {"shift tab", {"\x1b[Z"}, {Ext(0x0F)}},
    {"alt-d",
     {"\x1b"
      "d"},
     {Ext(0x20)}},
    {"alt-D with shift",
     {"\x1b"
      "D"},
     {Ext(0x20)}},
    {"alt-a",
     {"\x1b"
      "a"},
     {Ext(0x1E)}},
    {"alt-q", {"\x1bq"}, {Ext(0x10)}},
    {"alt-z", {"\x1bz"}, {Ext(0x2C)}},
    {"alt-x", {"\x1bx"}, {Ext(0x2D)}},
    {"alt-1",
     {"\x1b"
      "1"},
     {Ext(0x78)}},
    {"alt-0",
     {"\x1b"
      "0"},
     {Ext(0x81)}},
    {"lone esc at the end of input", {"\x1b"}, {Ch(0x1B)}},
    {"esc esc", {"\x1b\x1b"}, {Ch(0x1B), Ch(0x1B)}},
    {"esc then a non-letter", {"\x1b!"}, {Ch(0x1B), Ch('!')}},
    {"esc O alone is alt-o", {"\x1bO"}, {Ext(0x18)}},
    {"F1 split after ESC", {"\x1b", "OP"}, {Ext(0x3B)}},
    {"F10 split in the middle", {"\x1b[2", "1~"}, {Ext(0x44)}},
    {"F1 split byte by byte", {"\x1b", "[", "1", "1", "~"}, {Ext(0x3B)}},
    {"keys around a sequence", {"a\x1b[11~b"}, {Ch('a'), Ext(0x3B), Ch('b')}},
    {"unknown sequence is dropped", {"\x1b[99~x"}, {Ch('x')}},
    {"private sequence is dropped", {"\x1b[?1;2cy"}, {Ch('y')}},
    {"control byte cuts a sequence", {"\x1b[1\r"}, {Ch(0x0D)}},
    {"ctrl-c inside a sequence still breaks", {"\x1b[\x03"}, {kBreak}},
    {"overlong sequence is dropped", {"\x1b[" + std::string(100, '1') + "~k"}, {Ch('k')}},
    {"incomplete sequence at the end is dropped", {"\x1b[1"}, {}},
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Keys) {
  const DecodeCase& c = GetParam();
  const std::vector<DecodedKey> keys = Decode(c.reads);
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the size of
  // one.
  ASSERT_EQ(keys.size(), c.keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].kind, c.keys[i].kind);
    EXPECT_EQ(keys[i].code, c.keys[i].code);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, DecodeTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) {
                           // googletest accepts only letters, digits and underscores here, so
                           // "alt-d" becomes alt_d. Names must also stay unique after this change;
                           // two rows that differ only in punctuation would clash.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(KeyDecoder, PendingWhileASequenceIsOpen) {
  KeyDecoder decoder;
  std::vector<DecodedKey> keys;
  decoder.Feed("\x1b[1", keys);
  // The bytes so far could still become several keys, so none is given out yet. The next read
  // completes ESC [ 15 ~, which is F5, 3Fh.
  EXPECT_TRUE(decoder.Pending());
  EXPECT_TRUE(keys.empty());
  decoder.Feed("5~", keys);
  EXPECT_FALSE(decoder.Pending());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].code, 0x3F);
}

TEST(AltScanCode, EveryLetter) {
  // The PC keyboard's rows: Q..P from 10h, A..L from 1Eh, Z..M from 2Ch.
  const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  // Codes run on by one along a row, so a key's code is the row's start plus its position: d is
  // third in its row, 1Eh + 2 = 20h, the code the table above expects for alt-d.
  const uint8_t starts[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r) {
    for (size_t i = 0; i < rows[r].size(); ++i) {
      SCOPED_TRACE(rows[r][i]);
      EXPECT_EQ(console::AltScanCode(rows[r][i]), starts[r] + i);
      EXPECT_EQ(console::AltScanCode(static_cast<char>(std::toupper(rows[r][i]))), starts[r] + i);
    }
  }
  // Zero says that the character has no Alt code.
  EXPECT_EQ(console::AltScanCode('!'), 0);
}

struct Ended {
  int code;
};

// A global, so that handlers without captures can count; SetUp sets it back to zero.
int gBreaks = 0;

class ConsoleKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the reset, so that the console starts again with this setting already in place.
    setenv("VDOS_CONSOLE", "none", 1);
    console::ResetConsole();
    gBreaks = 0;
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a throwing process end never reaches the next test.
    platform::SetProcessEnd(nullptr);
    console::ResetConsole();
  }
};

TEST_F(ConsoleKeysTest, ExtendedKeyIsZeroThenScanCode) {
  console::FeedTerminalInput(
      "x\x1bOP\x1b"
      "d");
  // Asserted before the first ReadKey, so the test does not go on to read from an empty queue. The
  // three keys fed take five reads: one for x and two each for F1 and alt-d.
  ASSERT_TRUE(console::KeyPressed());
  EXPECT_EQ(console::ReadKey(), 'x');
  EXPECT_EQ(console::ReadKey(), 0);
  EXPECT_EQ(console::ReadKey(), 0x3B);
  EXPECT_EQ(console::ReadKey(), 0);
  EXPECT_EQ(console::ReadKey(), 0x20);
  EXPECT_FALSE(console::KeyPressed());
}

TEST_F(ConsoleKeysTest, LoneEscapeIsTheEscKey) {
  console::FeedTerminalInput("\x1b");
  // An ESC may open a sequence, but nothing follows this one, so it has to count as a key by the
  // time the queue is asked.
  ASSERT_TRUE(console::KeyPressed());
  EXPECT_EQ(console::ReadKey(), 0x1B);
  EXPECT_FALSE(console::KeyPressed());
}

TEST_F(ConsoleKeysTest, CtrlBreakCallsTheHandlerAndDropsWaitingKeys) {
  console::SetBreakHandler([] { ++gBreaks; });
  // These two wait in the queue when the break arrives and are lost. The c comes after the break
  // in the same input and survives, so the position relative to the break decides.
  console::TypeKeys("ab");
  console::FeedTerminalInput(
      "\x03"
      "c");
  // The handler has already run inside FeedTerminalInput; no key had to be read first.
  EXPECT_EQ(gBreaks, 1);
  ASSERT_TRUE(console::KeyPressed());
  EXPECT_EQ(console::ReadKey(), 'c');
  EXPECT_FALSE(console::KeyPressed());
}

TEST_F(ConsoleKeysTest, CtrlBreakWithoutAHandlerEndsWith255) {
  // Throwing leaves FeedTerminalInput at the point where the program would have ended, and brings
  // the exit code out to the catch below.
  platform::SetProcessEnd([](int code) { throw Ended{code}; });
  try {
    console::FeedTerminalInput("\x03");
    FAIL() << "Ctrl-Break did not end the program";
  } catch (const Ended& ended) {
    EXPECT_EQ(ended.code, 255);
  }
}

TEST_F(ConsoleKeysTest, CtrlBreakDuringTheExitPathIsIgnored) {
  // The exit path itself reads keys (a pause); a second Ctrl-Break must not re-enter it.
  console::SetBreakHandler([] {
    ++gBreaks;
    // Feeds a break while the first is still being handled. Were it not ignored, the handler would
    // call itself without end.
    console::FeedTerminalInput("\x03");
  });
  console::FeedTerminalInput("\x03");
  EXPECT_EQ(gBreaks, 1);
  // The handler has returned, so breaks count again: the total goes to 2, with the nested one once
  // more left out.
  console::FeedTerminalInput("\x03");
  EXPECT_EQ(gBreaks, 2);
}

}  // namespace
