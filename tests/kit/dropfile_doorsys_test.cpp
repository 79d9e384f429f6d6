// DOOR.SYS in its three layouts read into the session record from real files: the
// layout each first line selects, every field per layout, the debug trace, line ends
// and broken files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropfile_support.h"
#include "kit/dropfile.h"
#include "kit/kit_state.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "platform/dos/dos.h"

namespace {

using dropfiletest::JoinLines;

// 31 lines "L1".."L31" with the given lines replaced.
std::vector<std::string> DoorSys(const std::vector<std::pair<std::size_t, std::string>>& edits,
                                 std::size_t count = 31) {
  // An edit's line number counts from 1 and must lie within 1..count, because it indexes the
  // vector directly after the subtraction. A line without an edit keeps its "L<n>" text, so a
  // value read from the wrong line shows up in a failed check as, for example, "L11".
  std::vector<std::string> lines;
  for (std::size_t n = 1; n <= count; ++n) lines.push_back("L" + std::to_string(n));
  for (const auto& [line, text] : edits) lines[line - 1] = text;
  return lines;
}

const std::vector<std::pair<std::size_t, std::string>> kGap = {
    {1, "COM2:"}, {5, "19200"}, {10, "JOHN SMITH"}, {11, "Springfield"},
    {15, "50"},   {19, "45"},   {20, "GR"},
};
const std::vector<std::pair<std::size_t, std::string>> kRa200 = {
    {1, "COM1"}, {2, "2400"}, {10, "john smith"}, {11, "Shelbyville"},
    {15, "70"},  {19, "33"},  {20, "NG"},
};
// A first line that names no COM port is taken as the caller's name, which selects the third
// layout. It has no location or security line, so the rows based on it expect "Unknown" and 0.
const std::vector<std::pair<std::size_t, std::string>> kRa111 = {
    {1, "JANE DOE"}, {2, "2"}, {3, "9600"}, {4, "30"}, {5, "G"},
};

// comPort counts from 0, so "COM2:" gives 1. A local session has 0 in the GAP and RA 1.11 rows but
// 255 in the RA 2.00 rows, which is what 0 - 1 becomes in a uint8_t.
struct Expected {
  bool localMode;
  uint8_t comPort;
  std::string userName;
  std::string firstName;
  std::string lastName;
  std::string baudText;
  int16_t timeLeft;
  bool ansi;
  std::string location;
  uint16_t security;
};

class DoorSysTest : public dropfiletest::SessionTest {
 protected:
  void SetUp() override {
    // The base set-up resets the kit, so the DOOR.SYS choice has to follow it.
    SessionTest::SetUp();
    kit::Session().UseDoorSys = true;
  }
  // Overwrites DOOR.SYS in dir_ and reads it back through GetDorinfo. The result is empty when the
  // read returns and holds the exit code when it ends the program. UseDoorSys must already be set,
  // since it is not set here.
  std::optional<int> ReadDoorSys(const std::vector<std::string>& lines,
                                 const std::string& lineEnd = "\r\n") {
    dir_.Write("DOOR.SYS", JoinLines(lines, lineEnd));
    return Ends([&] { kit::GetDorinfo("1", dir_.Dos()); });
  }
  void Check(const Expected& e) {
    const kit::DoorSession& s = kit::Session();
    EXPECT_EQ(s.LocalMode, e.localMode);
    EXPECT_EQ(s.ComPort, e.comPort);
    EXPECT_EQ(s.UserName, e.userName);
    EXPECT_EQ(s.UserFirstName, e.firstName);
    EXPECT_EQ(s.UserLastName, e.lastName);
    EXPECT_EQ(s.BaudText, e.baudText);
    EXPECT_EQ(s.TimeLeft, e.timeLeft);
    EXPECT_EQ(s.AnsiGraphics, e.ansi);
    EXPECT_EQ(s.Location, e.location);
    EXPECT_EQ(s.SecurityLevel, e.security);
    // None of the three layouts changes the BBS name, the sysop's names or the exit path, so they
    // are checked against constants instead of taking up fields in Expected.
    EXPECT_EQ(s.BbsName, "BBS");
    EXPECT_EQ(s.SysopFirstName, "Sysop");
    EXPECT_EQ(s.SysopLastName, "");
    EXPECT_EQ(s.SysopName, "Sysop");
    EXPECT_EQ(s.ExitPath, "");
  }
};

TEST_F(DoorSysTest, EachLayoutGivesItsFields) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> edits;
    Expected expected;
  };
  auto with = [](std::vector<std::pair<std::size_t, std::string>> base,
                 std::vector<std::pair<std::size_t, std::string>> more) {
    // base is a copy, so the shared layout constants stay unchanged. Appending the new edits makes
    // them override base's edits of the same line.
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // The last name keeps the blank it starts at.
  const std::vector<Row> rows = {
      {"GAP COM2:",
       kGap,
       {false, 1, "John Smith", "John", " Smith", "19200 BAUD,N,8,1", 45, true, "Springfield", 50}},
      {"GAP COM0: is local",
       with(kGap, {{1, "COM0:"}}),
       {true, 0, "John Smith", "John", " Smith", "19200 BAUD,N,8,1", 45, true, "Springfield", 50}},
      {"GAP without GR",
       with(kGap, {{20, "gR"}}),
       {false, 1, "John Smith", "John", " Smith", "19200 BAUD,N,8,1", 45, false, "Springfield",
        50}},
      {"RA 2.00 COM1",
       kRa200,
       {false, 0, "john smith", "john", " smith", "2400 BAUD,N,8,1", 33, false, "Shelbyville", 70}},
      {"RA 2.00 COM0 is local on port 255",
       with(kRa200, {{1, "COM0"}, {20, "GR"}}),
       {true, 255, "john smith", "john", " smith", "2400 BAUD,N,8,1", 33, true, "Shelbyville", 70}},
      {"RA 2.00 COMx is local",
       with(kRa200, {{1, "COMx"}}),
       {true, 255, "john smith", "john", " smith", "2400 BAUD,N,8,1", 33, false, "Shelbyville",
        70}},
      {"RA 1.11 name line",
       kRa111,
       {false, 1, "Jane Doe", "Jane", " Doe", "9600 BAUD,N,8,1", 30, true, "Unknown", 0}},
      {"RA 1.11 port 0 is local",
       with(kRa111, {{2, "0"}, {5, "N"}}),
       {true, 0, "Jane Doe", "Jane", " Doe", "9600 BAUD,N,8,1", 30, false, "Unknown", 0}},
      {"RA 1.11 one-word name",
       with(kRa111, {{1, "cher"}}),
       {false, 1, "Cher", "Cher", "Cher", "9600 BAUD,N,8,1", 30, true, "Unknown", 0}},
      {"RA 1.11 name with a leading blank",
       with(kRa111, {{1, " al bundy"}}),
       {false, 1, " Al Bundy", " Al Bundy", " Al Bundy", "9600 BAUD,N,8,1", 30, true, "Unknown",
        0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp runs once for the whole test, not once per row, so each row resets the record and then
    // chooses DOOR.SYS again.
    kit::ResetKit();
    kit::Session().UseDoorSys = true;
    // A row that ends the program stops the test here. The comparisons in Check only record a
    // failure, so the later rows still run.
    ASSERT_EQ(ReadDoorSys(DoorSys(row.edits)), std::nullopt);
    Check(row.expected);
  }
}

TEST_F(DoorSysTest, LfOnlyFileReadsLikeItsCrLfTwin) {
  for (const auto* layout : {&kGap, &kRa200, &kRa111}) {
    kit::ResetKit();
    kit::Session().UseDoorSys = true;
    ASSERT_EQ(ReadDoorSys(DoorSys(*layout), "\r\n"), std::nullopt);
    // This must be a copy: the second read fills the same session record, and a reference would
    // compare that record with itself.
    const kit::DoorSession crLf = kit::Session();
    kit::ResetKit();
    kit::Session().UseDoorSys = true;
    ASSERT_EQ(ReadDoorSys(DoorSys(*layout), "\n"), std::nullopt);
    const kit::DoorSession& lf = kit::Session();
    EXPECT_EQ(lf.UserName, crLf.UserName.str());
    EXPECT_EQ(lf.BaudText, crLf.BaudText.str());
    EXPECT_EQ(lf.ComPort, crLf.ComPort);
    EXPECT_EQ(lf.LocalMode, crLf.LocalMode);
    EXPECT_EQ(lf.TimeLeft, crLf.TimeLeft);
    EXPECT_EQ(lf.AnsiGraphics, crLf.AnsiGraphics);
    EXPECT_EQ(lf.Location, crLf.Location.str());
    EXPECT_EQ(lf.SecurityLevel, crLf.SecurityLevel);
  }
}

TEST_F(DoorSysTest, MissingFileEndsWithReasonFour) {
  kit::Session().DebugMode = true;
  // Nothing has been written to dir_, so the search fails. The process end installed by SetUp
  // throws, and Ends turns that into the exit code compared here.
  EXPECT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), kit::kDropFileNotFound);
  const std::string name = dir_.Dos() + "\\door.sys";
  // The whole log is compared, so a message after "Could not find" would fail the test too.
  EXPECT_EQ(DebugMessages(),
            (std::vector<std::string>{"Looking for " + name, "Could not find " + name}));
}

TEST_F(DoorSysTest, EmptyDropDirReadsTheCurrentDirectory) {
  // The file goes into dir_, which is then made the current directory. TearDown changes back to
  // startDir_, so the temporary directory can be removed afterwards.
  dir_.Write("DOOR.SYS", JoinLines(DoorSys(kRa111)));
  // "CD C:\X" alone leaves the current drive as it is (the tests may start on another).
  ASSERT_EQ(platform::dos::SetCurrentDrive(static_cast<uint8_t>(dir_.Dos()[0] - 'A')),
            platform::kDosOk);
  ASSERT_EQ(platform::dos::ChangeDirectory(dir_.Dos()), platform::kDosOk);
  kit::Session().DebugMode = true;
  ASSERT_EQ(Ends([&] { kit::GetDorinfo("1", ""); }), std::nullopt);
  EXPECT_EQ(kit::Session().UserName, "Jane Doe");
  // With an empty directory argument the trace opens with the layout message; there is no "Looking
  // for" line before it.
  EXPECT_EQ(DebugMessages().front(), "Door.Sys is RemoteAccess 1.11 Style");
}

TEST_F(DoorSysTest, DebugTraceWordForWord) {
  kit::Session().DebugMode = true;
  const std::string name = dir_.Dos() + "\\door.sys";
  // These messages follow the reading of the file and are the same for every layout, so only the
  // part between them and "Looking for" varies by row.
  const std::vector<std::string> tail = {
      "Calling GetSysDir", "RA200 not true...", "Back from GetSysDir",
      "Message name = ",   "RA200 not true...",
  };
  const std::vector<std::string> end = {"GetDorinfo completed successfully!", "RA200 not true...",
                                        "RA200 not true..."};
  // reading holds the messages that depend on the layout. commPort is the port as the log prints
  // it, counted from 1, so a ComPort of 1 appears as "Comm Port : 2".
  struct Row {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> edits;
    std::vector<std::string> reading;
    std::string commPort;
  };
  auto with = [](std::vector<std::pair<std::size_t, std::string>> base,
                 std::vector<std::pair<std::size_t, std::string>> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // The number in the conversion messages is the place of the first character that does not parse:
  // 2 for "4x", 1 for "COM2" and 0 for the valid "33". A port that does not parse leads to local
  // mode instead of ending the program.
  const std::vector<Row> rows = {
      {"GAP", kGap, {"Door.Sys is a GAP/PCBoard Style"}, "Comm Port : 2"},
      {"RA 2.00",
       kRa200,
       {"Door.Sys is RemoteAccess 2.00 Style", "Port : |COM1|", "Err  : 0"},
       "Comm Port : 1"},
      {"RA 2.00 local, minutes not a number",
       with(kRa200, {{1, "COM0"}, {19, "4x"}}),
       {"Door.Sys is RemoteAccess 2.00 Style", "Port : |COM0|", "Local Mode", "Err  : 2"},
       "Comm Port : LOCAL (0)"},
      {"RA 1.11", kRa111, {"Door.Sys is RemoteAccess 1.11 Style", "Port : |2|"}, "Comm Port : 2"},
      {"RA 1.11 port not a number",
       with(kRa111, {{2, "COM2"}}),
       {"Door.Sys is RemoteAccess 1.11 Style", "Port : |COM2|", "Error Converting Port Number : 1",
        "Local Mode"},
       "Comm Port : LOCAL (0)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Emptying the log first keeps the messages of earlier rows out of this row's comparison.
    logDir_.Write("DEBUG001.BVK", "");
    kit::ResetKit();
    kit::Session().UseDoorSys = true;
    kit::Session().DebugMode = true;
    // The log is written under ProgramDir and DebugMessages reads it from logDir_, so the two must
    // agree again after the reset. Dos() has no trailing backslash, hence the one added here.
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    ASSERT_EQ(ReadDoorSys(DoorSys(row.edits)), std::nullopt);
    // The expected trace is put together in the order it is logged: search, layout, success,
    // shared tail, port, end. The vectors are compared whole, so a missing, extra or moved message
    // fails.
    std::vector<std::string> expected = {"Looking for " + name};
    expected.insert(expected.end(), row.reading.begin(), row.reading.end());
    expected.push_back("Succesfully read Door.Sys");
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.push_back(row.commPort);
    expected.insert(expected.end(), end.begin(), end.end());
    EXPECT_EQ(DebugMessages(), expected);
  }
}

TEST_F(DoorSysTest, ShortAndBrokenFilesGiveDefinedFields) {
  std::string binary;
  // 91 is odd, so the low byte takes all 256 values in every 256 steps. The data therefore
  // contains NUL, CR, LF and bytes above 127 at fixed places, and is the same on every run.
  for (int k = 0; k < 3000; ++k) binary.push_back(static_cast<char>((k * 91 + 5) & 0xFF));
  struct Row {
    const char* name;
    std::string text;
  };
  // The NUL row passes an explicit length because a string built from the bare literal would stop
  // at its first NUL. The row of nines puts numbers far beyond int16_t on the lines that are
  // converted.
  const Row rows[] = {
      {"empty", ""},
      {"binary", binary},
      {"one GAP line", "COM1:\r\n"},
      {"one RA 2.00 line", "COM3"},
      {"NUL bytes", std::string("COM1\0\r\n\0\0\0\r\n", 11)},
      {"a long first line", std::string(5000, 'x') + "\r\nCOM1\r\n"},
      {"long lines", JoinLines(std::vector<std::string>(31, std::string(3000, '9')))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kit::ResetKit();
    kit::Session().UseDoorSys = true;
    dir_.Write("DOOR.SYS", row.text);
    // A malformed file must still let GetDorinfo return; only a missing one ends the program in
    // these tests.
    EXPECT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), std::nullopt);
    // The 5000-character first line is no COM port and so counts as a name, which has to be cut to
    // 35 characters.
    EXPECT_LE(kit::Session().UserName.size(), 35u);
  }
  // An empty file is RemoteAccess 1.11 with no caller: local, no time left.
  kit::ResetKit();
  kit::Session().UseDoorSys = true;
  dir_.Write("DOOR.SYS", "");
  ASSERT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), std::nullopt);
  EXPECT_TRUE(kit::Session().LocalMode);
  EXPECT_EQ(kit::Session().UserName, "");
  EXPECT_EQ(kit::Session().TimeLeft, 0);
  // The baud text is the file's line followed by a fixed suffix, so an empty line leaves the
  // suffix with its leading blank.
  EXPECT_EQ(kit::Session().BaudText, " BAUD,N,8,1");
}

}  // namespace
