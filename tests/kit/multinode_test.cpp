// The BBS's multi-node files on real files: the system directory and its warning,
// USERON.BBS records in each layout (built here, byte by byte), the node count, this
// caller's node, and the RAXIT semaphore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropfile_support.h"
#include "kit/kit_state.h"
#include "kit/multinode.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "platform/console/console.h"
#include "platform/memory/memory.h"

namespace {

using dropfiletest::ClearHostEnv;
using dropfiletest::SetHostEnv;

// Text of a local screen row.
std::string ScreenRow(int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column) {
    // Each cell takes two bytes, the character first and its attribute second, so only even
    // offsets are read. Row 1 column 1 is offset 0, row 2 column 1 is (80 + 0) * 2 = 160.
    const auto offset = static_cast<uint16_t>(((row - 1) * 80 + (column - 1)) * 2);
    text.push_back(static_cast<char>(*platform::memory::At(0xB800, offset)));
  }
  return text;
}

// Each row ends with a newline, so a search finds text only if it lies within one row; a message
// wrapped from column 80 to the next row would not match.
std::string Screen() {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += ScreenRow(row) + "\n";
  return text;
}

// A USERON.BBS record of size bytes filled with 0xEE so that fields read from the
// wrong offset show.
class Record {
 public:
  explicit Record(std::size_t size) : bytes_(size, '\xEE') {}
  // A length byte at offset, then exactly capacity characters, padded with zeros. The field
  // therefore takes capacity + 1 bytes: offset 0 with capacity 35 fills bytes 0 to 35 and the next
  // field starts at 36. Nothing is range-checked, so the caller keeps the whole field inside the
  // record. The setters return the record itself so that calls can be chained.
  Record& Text(std::size_t offset, const std::string& text, std::size_t capacity) {
    bytes_[offset] = static_cast<char>(text.size());
    for (std::size_t k = 0; k < capacity; ++k) {
      bytes_[offset + 1 + k] = k < text.size() ? text[k] : '\0';
    }
    return *this;
  }
  Record& Byte(std::size_t offset, uint8_t value) {
    bytes_[offset] = static_cast<char>(value);
    return *this;
  }
  // Low byte first, whatever the host's own byte order: 14400 is 0x3840 and is stored as 40 38.
  Record& Word(std::size_t offset, uint16_t value) {
    bytes_[offset] = static_cast<char>(value & 0xFF);
    bytes_[offset + 1] = static_cast<char>(value >> 8);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// 214 bytes. The status is at 101, directly followed by the attributes, and the caller's own
// status text fills 103 to 123. Bytes 124 to 213 keep the 0xEE filler.
Record Ra200(const std::string& name, uint8_t status, uint8_t attributes = 0) {
  Record r(214);
  r.Text(0, name, 35).Text(36, "handle of " + name, 35).Byte(72, 4).Word(73, 14400);
  r.Text(75, "Capital City", 25).Byte(101, status).Byte(102, attributes);
  r.Text(103, "In the garden", 20);
  return r;
}

// 104 bytes, the same as the RemoteAccess 2.00 record up to byte 100. The extra byte at 101 then
// pushes status and attributes one place on, to 102 and 103, so a reader using the wrong layout
// takes the extra byte for the status.
Record Ra110(const std::string& name, uint8_t status, uint8_t attributes, uint8_t extra) {
  Record r(104);
  r.Text(0, name, 35).Text(36, "h", 35).Byte(72, 2).Word(73, 2400);
  r.Text(75, "Ogdenville", 25).Byte(101, extra).Byte(102, status).Byte(103, attributes);
  return r;
}

// 113 bytes. Byte 102 is deliberately left at 0xEE between the extra byte and the status at 103,
// so an offset that is one too low gives a value no row expects.
Record Qbbs276(const std::string& name, uint8_t status, uint8_t extra) {
  Record r(113);
  r.Text(0, name, 35).Text(36, "qh", 35).Byte(72, 7).Word(73, 9600);
  r.Text(75, "North Haverbrook", 25).Byte(101, extra).Byte(103, status);
  return r;
}

// The shortest layout, 66 bytes with no handle and no status. Without the handle the later fields
// move up: line at 36, baud rate at 37 and 38, city from 39 to 64, and the extra byte last at 65.
Record Qbbs275(const std::string& name, uint8_t extra) {
  Record r(66);
  r.Text(0, name, 35).Byte(36, 3).Word(37, 1200).Text(39, "Brockway", 25).Byte(65, extra);
  return r;
}

std::string File(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records) text += r.bytes();
  return text;
}

class MultiNodeTest : public dropfiletest::SessionTest {
 protected:
  // The base class has to set up the session first. The screen is then cleared so that whatever
  // Screen() finds was written by the test itself.
  void SetUp() override {
    SessionTest::SetUp();
    platform::console::ClearScreen();
  }
  // RA names the temporary directory, RemoteAccess 2.00 and multi-node on.
  void UseRa200() {
    SetHostEnv("RA", dir_.Dos());
    kit::Session().Ra200Mode = true;
    kit::Session().MultiNode = true;
  }
};

TEST_F(MultiNodeTest, NoSelectionGivesTheCurrentDirectoryWithoutWarning) {
  SetHostEnv("RA", dir_.Dos());  // not looked at without a selection
  // The warning path pauses, so an unchanged delay total shows that it was not entered, in
  // addition to the screen having no warning text.
  const uint64_t before = clock_.TotalDelayedMs();
  EXPECT_EQ(kit::GetSysDir(), ".\\");
  EXPECT_EQ(clock_.TotalDelayedMs(), before);
  EXPECT_EQ(Screen().find("WARNING"), std::string::npos);
}

TEST_F(MultiNodeTest, SystemDirectoryFromRaOrQuick) {
  SetHostEnv("RA", dir_.Dos());
  kit::Session().Ra110Mode = true;
  EXPECT_EQ(kit::GetSysDir(), dir_.Dos() + "\\");
  // A value that already ends in a backslash must not get a second one; both spellings give the
  // same directory.
  SetHostEnv("RA", dir_.Dos() + "\\");
  EXPECT_EQ(kit::GetSysDir(), dir_.Dos() + "\\");

  // Without the reset Ra110Mode would stay on beside the new selection. RA itself is still set to
  // the other directory, so getting logDir_ shows that the selection decides which variable is
  // read.
  kit::ResetKit();
  kit::Session().Qbbs280Mode = true;
  SetHostEnv("QUICK", logDir_.Dos());
  EXPECT_EQ(kit::GetSysDir(), logDir_.Dos() + "\\");
  // A successful lookup leaves the selection alone; only the missing variable switches it off.
  EXPECT_TRUE(kit::Session().Qbbs280Mode);
}

TEST_F(MultiNodeTest, MissingVariableWarnsAndSwitchesMultiNodeOff) {
  struct Row {
    const char* name;
    bool ra;
    bool quick;
    const char* line;
  };
  // When both families are selected, one line names both variables, QUICK before RA.
  const Row rows[] = {
      {"RA", true, false, "\xFE WARNING!  Environment Variable RA is not set."},
      {"QUICK", false, true, "\xFE WARNING!  Environment Variable QUICK is not set."},
      {"both", true, true, "\xFE WARNING!  Environment Variable QUICK RA is not set."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::console::ClearScreen();
    kit::ResetKit();
    kit::DoorSession& s = kit::Session();
    // All flags of the family are turned on, not just one, so that the check below proves each of
    // them is cleared.
    s.Ra200Mode = row.ra;
    s.Ra110Mode = row.ra;
    s.Qbbs275Mode = row.quick;
    s.Qbbs276Mode = row.quick;
    s.Qbbs280Mode = row.quick;
    s.MultiNode = true;
    // The clock's total keeps growing from row to row, so the two-second pause is measured as a
    // difference.
    const uint64_t before = clock_.TotalDelayedMs();
    EXPECT_EQ(kit::GetSysDir(), ".\\");
    EXPECT_EQ(clock_.TotalDelayedMs() - before, 2000u);
    EXPECT_FALSE(s.Ra200Mode || s.Ra110Mode || s.Qbbs275Mode || s.Qbbs276Mode || s.Qbbs280Mode ||
                 s.MultiNode);
    const std::string screen = Screen();
    EXPECT_NE(screen.find(row.line), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xFE Multi-Node FUNCTIONs have been disabled!"), std::string::npos);
  }
}

TEST_F(MultiNodeTest, MissingSystemDirectoryEndsTheRun) {
  // The variable is set but names a directory that was never created. That is treated more
  // severely than a missing variable: the run ends with an exit code instead of a warning.
  SetHostEnv("RA", dir_.Dos() + "\\NOSUCH");
  kit::Session().Ra200Mode = true;
  EXPECT_EQ(Ends([] { kit::GetSysDir(); }), kit::kDirectoryError);
}

TEST_F(MultiNodeTest, Ra200RecordFields) {
  UseRa200();
  // Node 2 has to be read from the second record. Attributes 0x4F are 0100 1111 in binary, which
  // sets bits 0 to 3 and bit 6, the ones checked below.
  dir_.Write("USERON.BBS", File({Ra200("", 0), Ra200("Homer Simpson", 3, 0x4F)}));
  kit::Session().SemaphoreDir = logDir_.Dos() + "\\";
  // The message file is looked for in SemaphoreDir, here a different directory from the one
  // holding USERON.BBS. Its name has the node asked for, 2, and not the record's line number, 4.
  logDir_.Write("NODE2.RA", "");
  kit::NodeLine line;
  kit::LineInfo(line, 2);
  EXPECT_EQ(line.Name, "Homer Simpson");
  EXPECT_EQ(line.Handle, "handle of Homer Simpson");
  EXPECT_EQ(line.Line, 4);
  EXPECT_EQ(line.Baud, 14400);
  EXPECT_EQ(line.City, "Capital City");
  EXPECT_EQ(line.Status, "Door      ");
  EXPECT_TRUE(line.Bit0 && line.Bit1 && line.Bit2 && line.Bit3 && line.Bit6);
  EXPECT_TRUE(line.MsgFile);

  // The same NodeLine is filled again, so the empty name and the cleared flags show that nothing
  // of node 2 remains.
  kit::LineInfo(line, 1);
  EXPECT_EQ(line.Name, "");
  EXPECT_FALSE(line.Bit0 || line.Bit1 || line.Bit2 || line.Bit3 || line.Bit6);
  EXPECT_FALSE(line.MsgFile);
}

TEST_F(MultiNodeTest, StatusTextsPerLayout) {
  struct Row {
    const char* name;
    Record record;
    // A pointer to member, so that each row can switch on exactly one layout flag of the session.
    bool kit::DoorSession::*selection;
    std::string status;
    bool bit6;
  };
  // Known status texts are padded to ten characters. Status 255 takes the text stored in the
  // record, and unknown values give an empty text. In the 1.1x layout status 6 has no text but
  // sets Bit6, and the 2.75 layout has no status at all.
  const Row rows[] = {
      {"RA 2.00 browsing", Ra200("a", 0), &kit::DoorSession::Ra200Mode, "Browsing  ", false},
      {"RA 2.00 new user", Ra200("a", 7), &kit::DoorSession::Ra200Mode, "New User  ", false},
      {"RA 2.00 own text", Ra200("a", 255), &kit::DoorSession::Ra200Mode, "In the garden", false},
      {"RA 2.00 unknown", Ra200("a", 8), &kit::DoorSession::Ra200Mode, "", false},
      {"RA 1.1x sysop chat", Ra110("a", 4, 0, 0), &kit::DoorSession::Ra110Mode, "Sysop Chat",
       false},
      {"RA 1.1x user chat", Ra110("a", 6, 0, 0), &kit::DoorSession::Ra110Mode, "", true},
      {"RA 1.1x 7", Ra110("a", 7, 0, 0), &kit::DoorSession::Ra110Mode, "", false},
      {"QBBS 2.76 CBV", Qbbs276("a", 2, 0), &kit::DoorSession::Qbbs276Mode, "CBV       ", false},
      {"QBBS 2.76 logout", Qbbs276("a", 14, 0), &kit::DoorSession::Qbbs276Mode, "Logout    ",
       false},
      {"QBBS 2.76 unknown", Qbbs276("a", 15, 0), &kit::DoorSession::Qbbs276Mode, "", false},
      {"QBBS 2.75", Qbbs275("a", 0), &kit::DoorSession::Qbbs275Mode, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kit::ResetKit();
    SetHostEnv("RA", dir_.Dos());
    SetHostEnv("QUICK", dir_.Dos());
    kit::Session().*row.selection = true;
    dir_.Write("USERON.BBS", row.record.bytes());
    kit::NodeLine line;
    kit::LineInfo(line, 1);
    EXPECT_EQ(line.Name, "a");
    EXPECT_EQ(line.Status, row.status);
    EXPECT_EQ(line.Bit6, row.bit6);
  }
}

TEST_F(MultiNodeTest, OlderLayoutsFields) {
  SetHostEnv("RA", dir_.Dos());
  SetHostEnv("QUICK", dir_.Dos());
  kit::NodeLine line;

  kit::Session().Ra110Mode = true;
  // Attributes 0x01 have bit 3 clear, so the Bit3 expected below cannot come from them; the extra
  // byte is 1 here.
  dir_.Write("USERON.BBS", Ra110("Marge", 1, 0x01, 1).bytes());
  kit::LineInfo(line, 1);
  EXPECT_EQ(line.Handle, "h");
  EXPECT_EQ(line.Line, 2);
  EXPECT_EQ(line.Baud, 2400);
  EXPECT_EQ(line.City, "Ogdenville");
  EXPECT_EQ(line.Status, "File Xfer ");
  EXPECT_TRUE(line.Bit0);
  EXPECT_TRUE(line.Bit3);

  kit::ResetKit();
  kit::Session().Qbbs275Mode = true;
  dir_.Write("USERON.BBS", File({Qbbs275("Lisa", 0), Qbbs275("Bart", 2)}));
  // The node number has two digits and the extension is DAT in this layout, against NODE2.RA for
  // RemoteAccess, and the file lies in the directory that QUICK names.
  dir_.Write("NODE02.DAT", "");
  kit::LineInfo(line, 2);
  EXPECT_EQ(line.Name, "Bart");
  // This layout stores no handle, so the name is used for both.
  EXPECT_EQ(line.Handle, "Bart");
  EXPECT_EQ(line.Line, 3);
  EXPECT_EQ(line.Baud, 1200);
  EXPECT_EQ(line.City, "Brockway");
  EXPECT_TRUE(line.Bit3);
  EXPECT_FALSE(line.Bit6);
  EXPECT_TRUE(line.MsgFile);
  kit::LineInfo(line, 1);
  // Node 1 has no NODE01.DAT and an extra byte of 0, so both flags must go back to false in the
  // reused NodeLine.
  EXPECT_FALSE(line.MsgFile);
  EXPECT_FALSE(line.Bit3);
}

TEST_F(MultiNodeTest, BadRecordsGiveStartValues) {
  UseRa200();
  kit::NodeLine line;
  // A value left from earlier must be wiped even when nothing can be read. Line -1 is how a caller
  // recognises such a result.
  line.Name = "leftover";
  kit::LineInfo(line, 1);  // no USERON.BBS
  EXPECT_EQ(line.Name, "");
  EXPECT_EQ(line.Line, -1);
  EXPECT_TRUE(line.Bit6);

  // Record 2 would need bytes 214 to 427, but the file ends after 314, so the read comes up short.
  dir_.Write("USERON.BBS", Ra200("x", 0).bytes() + std::string(100, '\0'));
  kit::LineInfo(line, 2);  // a partial record
  EXPECT_EQ(line.Line, -1);
  kit::LineInfo(line, 200);  // beyond the end
  EXPECT_EQ(line.Line, -1);
  kit::LineInfo(line, 0);  // no node 0
  EXPECT_EQ(line.Line, -1);

  // Length bytes beyond the field's capacity are cut to it.
  Record wild(214);
  // The length bytes 255, 200 and 99 are cut to 35, 25 and 20. Status 255 is needed to reach the
  // third one, as only then is the record's own status text used.
  wild.Byte(0, 255).Byte(75, 200).Byte(101, 255).Byte(103, 99);
  dir_.Write("USERON.BBS", wild.bytes());
  kit::LineInfo(line, 1);
  EXPECT_EQ(line.Name.size(), 35u);
  EXPECT_EQ(line.City.size(), 25u);
  EXPECT_EQ(line.Status.size(), 20u);
}

TEST_F(MultiNodeTest, MaxNodesCountsRecords) {
  UseRa200();
  kit::Session().DebugMode = true;
  // A missing file gives -1, not 0.
  EXPECT_EQ(kit::MaxNodes(), -1);
  // 3 * 214 + 4 = 646 bytes; the four spare bytes make no fourth record.
  dir_.Write("USERON.BBS", File({Ra200("a", 0), Ra200("b", 0), Ra200("c", 0)}) + "tail");
  EXPECT_EQ(kit::MaxNodes(), 3);
  // MaxNodes goes through LineInfo once per call, and the log holds both calls one after the
  // other.
  const std::vector<std::string> expected = {
      "MaxNodes Begin", "LineInfo Begin", "MaxNodes = -1", "MaxNodes End",
      "MaxNodes Begin", "LineInfo Begin", "MaxNodes = 3",  "MaxNodes End",
  };
  EXPECT_EQ(DebugMessages(), expected);
}

TEST_F(MultiNodeTest, GetNodeShortcutAndScan) {
  kit::Session().NodeText = "003";
  EXPECT_EQ(kit::GetNode(), 3);  // no file needed

  // "001" is not taken as an answer by itself: with multi-node on, as below, it leads to a search
  // of USERON.BBS for the caller's name.
  kit::Session().NodeText = "001";
  EXPECT_EQ(kit::GetNode(), 1);  // no selection: node 1 without a scan

  UseRa200();
  kit::Session().UserName = "John Smith";
  EXPECT_EQ(kit::GetNode(), -1);  // no USERON.BBS

  dir_.Write("USERON.BBS", File({Ra200("Homer", 0), Ra200("john smith", 0), Ra200("", 0)}));
  EXPECT_EQ(kit::GetNode(), 2);  // stored in lower case, still this caller
  kit::Session().UserName = "Nobody";
  EXPECT_EQ(kit::GetNode(), -1);

  // With multi-node off the answer is node 1 again, although the name is still not in the file.
  kit::Session().MultiNode = false;
  EXPECT_EQ(kit::GetNode(), 1);
}

TEST_F(MultiNodeTest, GetNodeTrace) {
  UseRa200();
  kit::Session().DebugMode = true;
  kit::Session().NodeText = "012";  // the log is DEBUG012.BVK
  EXPECT_EQ(kit::GetNode(), 12);
  EXPECT_EQ(DebugMessages(),
            (std::vector<std::string>{"GetNode - THISNODE = 012", "Shortcut - Leaving GetNode"}));

  // The log's name follows NodeText, so the second list starts afresh with THISNODE = 001.
  kit::Session().NodeText = "001";
  kit::Session().UserName = "Bart";
  dir_.Write("USERON.BBS", Ra200("BART", 0).bytes());
  EXPECT_EQ(kit::GetNode(), 1);
  // The record count comes first, which costs one LineInfo of its own; the last LineInfo is the
  // scan reading record 1, where "BART" matches "Bart".
  const std::vector<std::string> expected = {
      "GetNode - THISNODE = 001", "Checking UserOn.BBS", "MaxNodes Begin",
      "LineInfo Begin",           "MaxNodes = 1",        "MaxNodes End",
      "LineInfo Begin",
  };
  EXPECT_EQ(DebugMessages(), expected);
}

TEST_F(MultiNodeTest, RaxitSemaphoreNamesTheNode) {
  kit::DoorSession& s = kit::Session();
  s.SemaphoreDir = dir_.Dos() + "\\";
  s.NodeText = "001";
  dir_.Write("RAXIT1", "");

  // The semaphore file exists from the start, and the steps add one condition at a time, so each
  // result depends on the condition just changed.
  EXPECT_EQ(Ends(kit::RaxitCheckSemaphore), std::nullopt);  // no selection
  s.Ra200Mode = true;
  EXPECT_EQ(Ends(kit::RaxitCheckSemaphore), std::nullopt);  // check not switched on
  s.RaxitCheck = true;
  EXPECT_EQ(Ends(kit::RaxitCheckSemaphore), kit::kRaxitSemaphore);

  s.NodeText = "002";
  EXPECT_EQ(Ends(kit::RaxitCheckSemaphore), std::nullopt);  // another node's semaphore
  dir_.Write("RAXIT0", "");  // the tens digit of 002 must not be taken for the node
  EXPECT_EQ(Ends(kit::RaxitCheckSemaphore), std::nullopt);

  s.Ra200Mode = false;
  s.Ra110Mode = true;
  // Both digits count for node 12, and a file name with an extension is accepted as well.
  s.NodeText = "012";
  dir_.Write("RAXIT12.SEM", "");
  EXPECT_EQ(Ends(kit::RaxitCheckSemaphore), kit::kRaxitSemaphore);
}

}  // namespace
