// The DORINFO family of drop files read into the session record from real files in a
// temporary directory: fields, line ends, EXITINFO.BBS, the ends of the program, the
// debug trace, the number conversion and input that is broken on purpose.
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

using dropfiletest::ExitInfoRecord;
using dropfiletest::JoinLines;

// The well-formed twelve lines that the tests start from. By line number they hold the BBS name
// (1), the sysop's first and last name (2, 3), the port (4), the baud text (5), the caller's first
// and last name (7, 8), the city (9), graphics (10), security (11) and minutes (12). Tests that
// need other input change a copy, so edits never leak from one test into the next.
const std::vector<std::string> kDorinfo = {
    "My BBS",      "SAM", "SYSOP", "COM2", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH",
    "Springfield", "1",   "100",   "60",
};

// Every field GetDorinfo fills, as one text, so two readings can be compared whole.
std::string Snapshot(const kit::DoorSession& s) {
  std::string text;
  const auto add = [&text](const char* name, const std::string& value) {
    text += std::string(name) + "=" + value + "\n";
  };
  add("BbsName", s.BbsName.str());
  add("SysopFirstName", s.SysopFirstName.str());
  add("SysopLastName", s.SysopLastName.str());
  add("SysopName", s.SysopName.str());
  add("LocalMode", std::to_string(s.LocalMode));
  add("ComPort", std::to_string(s.ComPort));
  add("BaudText", s.BaudText.str());
  add("UserFirstName", s.UserFirstName.str());
  add("UserLastName", s.UserLastName.str());
  add("UserName", s.UserName.str());
  add("Location", s.Location.str());
  add("AnsiGraphics", std::to_string(s.AnsiGraphics));
  add("SecurityLevel", std::to_string(s.SecurityLevel));
  add("TimeLeft", std::to_string(s.TimeLeft));
  add("ScreenLength", std::to_string(s.ScreenLength));
  // The flag sets share one name, so their order in the text is what tells them apart in a
  // comparison.
  for (const auto& flags : s.FlagsText) add("FlagsText", flags.str());
  return text;
}

// Fixture for readings through kit::GetDorinfo. The result lands in the one record behind
// kit::Session(), so a test that reads several times calls kit::ResetKit() in between wherever a
// value left from the earlier reading could hide a mistake. The reset does not remove files from
// dir_.
class DorinfoTest : public dropfiletest::SessionTest {
 protected:
  // Writes both files a reading needs by default. The four flag bytes are chosen to show the bit
  // order in FlagsText: bit 0 comes first, so 0x81 gives "X------X" and 0x01 gives "X-------". The
  // stored screen length is 0, which leaves ScreenLength at 24.
  void WriteDrop(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") {
    dir_.Write("DORINFO1.DEF", JoinLines(lines, lineEnd));
    const uint8_t flags[4] = {0x81, 0x01, 0x00, 0xFF};
    dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 0));
  }
  // GetDorinfo on the temporary directory; fails the test when the program ended.
  void Read(const std::string& dropDir) {
    const auto ended = Ends([&] { kit::GetDorinfo("1", dropDir); });
    // A fatal assertion leaves just this helper, not the test that called it, so the checks after
    // a failed Read still run and may report further failures.
    ASSERT_FALSE(ended.has_value()) << "ended with " << *ended;
  }
  void Read() { Read(dir_.Dos()); }
};

TEST_F(DorinfoTest, FillsEveryFieldFromTheTwelveLines) {
  WriteDrop(kDorinfo);
  Read();
  const kit::DoorSession& s = kit::Session();
  // The BBS name is upper-cased, while the joined names below go the other way: "SAM" and "SYSOP"
  // stay as read in their own fields and become "Sam Sysop" in SysopName.
  EXPECT_EQ(s.BbsName, "MY BBS");
  EXPECT_EQ(s.SysopFirstName, "SAM");
  EXPECT_EQ(s.SysopLastName, "SYSOP");
  EXPECT_EQ(s.SysopName, "Sam Sysop");
  EXPECT_FALSE(s.LocalMode);
  // ComPort counts from 0, so COM2 is stored as 1.
  EXPECT_EQ(s.ComPort, 1);
  EXPECT_EQ(s.BaudText, "38400 BAUD,N,8,1");
  EXPECT_EQ(s.UserFirstName, "JOHN");
  EXPECT_EQ(s.UserLastName, "SMITH");
  EXPECT_EQ(s.UserName, "John Smith");
  EXPECT_EQ(s.Location, "Springfield");
  EXPECT_TRUE(s.AnsiGraphics);
  EXPECT_EQ(s.SecurityLevel, 100);
  EXPECT_EQ(s.TimeLeft, 60);
  EXPECT_EQ(s.DorinfoNode, "1");
  // The path is kept with its closing backslash, so a file name can be appended directly, as
  // ExitInfoPath shows.
  EXPECT_EQ(s.ExitPath, dir_.Dos() + "\\");
  EXPECT_EQ(s.ExitInfoPath, dir_.Dos() + "\\exitinfo.bbs");
  EXPECT_EQ(s.FlagsText[0], "X------X");
  EXPECT_EQ(s.FlagsText[1], "X-------");
  EXPECT_EQ(s.FlagsText[2], "--------");
  EXPECT_EQ(s.FlagsText[3], "XXXXXXXX");
  // The record written by WriteDrop stores 0 here, and a zero does not replace the 24.
  EXPECT_EQ(s.ScreenLength, 24);
  EXPECT_EQ(s.OnlineMessageName, "");
}

// Lines of the file changed from kDorinfo, and the field they must give.
struct LineCase {
  // One row of the table below: the edits are applied to a copy of kDorinfo, and one field, turned
  // into text, is compared. An empty edit list tests the unchanged lines.
  const char* name;
  std::vector<std::pair<std::size_t, std::string>> edits;  // 1-based line, new text
  // A plain function pointer, so a row can name one of the small readers below and fields of
  // different types all compare as text.
  std::string (*field)(const kit::DoorSession&);
  std::string expected;
};

// Joins mode and port in one text, because port 0 alone could mean COM1 or a local session:
// "remote 0" against "local 0".
std::string PortOf(const kit::DoorSession& s) {
  return (s.LocalMode ? "local " : "remote ") + std::to_string(s.ComPort);
}
std::string UserNameOf(const kit::DoorSession& s) {
  return s.UserName.str();
}
std::string SysopNameOf(const kit::DoorSession& s) {
  return s.SysopName.str();
}
std::string BbsNameOf(const kit::DoorSession& s) {
  return s.BbsName.str();
}
std::string AnsiOf(const kit::DoorSession& s) {
  return s.AnsiGraphics ? "ansi" : "plain";
}
std::string TimeLeftOf(const kit::DoorSession& s) {
  return std::to_string(s.TimeLeft);
}
std::string SecurityOf(const kit::DoorSession& s) {
  return std::to_string(s.SecurityLevel);
}
std::string LocationOf(const kit::DoorSession& s) {
  return s.Location.str();
}

TEST_F(DorinfoTest, LineVariantsGiveTheirFields) {
  // The stored port is one less than the number in the line. A number that cannot be read counts
  // as 0, and the port then comes out as 255, which is 0 less 1 in a byte; "COM99999" lands there
  // too, as it exceeds 16 bits. Graphics is plain for a "0" with or without blanks around it,
  // while "00" and an empty line give ansi. Minutes are signed 16-bit, so 99999 gives 0; security
  // is an unsigned word, so 65535 is kept and 65536 gives 0.
  const std::vector<LineCase> cases = {
      // ComPort keeps its start value 0 in local mode.
      {"COM0 is local", {{4, "COM0"}}, PortOf, "local 0"},
      {"COM0 anywhere in the line", {{4, "XCOM0:"}}, PortOf, "local 0"},
      {"COM1", {{4, "COM1"}}, PortOf, "remote 0"},
      {"COM2 in blanks", {{4, "  COM2  "}}, PortOf, "remote 1"},
      {"empty port line", {{4, ""}}, PortOf, "remote 255"},
      {"port not a number", {{4, "COMx"}}, PortOf, "remote 255"},
      {"port out of range", {{4, "COM99999"}}, PortOf, "remote 255"},
      {"JOHN SMITH", {}, UserNameOf, "John Smith"},
      {"mary-ann alone", {{7, "mary-ann"}, {8, ""}}, UserNameOf, "Mary-Ann"},
      {"names in blanks", {{7, "  eve "}, {8, " ADAMS  "}}, UserNameOf, "Eve Adams"},
      {"sysop without last name", {{2, "ANNA"}, {3, ""}}, SysopNameOf, "Anna"},
      {"bbs name upper-cased", {{1, "my bbs"}}, BbsNameOf, "MY BBS"},
      {"graphics 1", {{10, "1"}}, AnsiOf, "ansi"},
      {"graphics 2", {{10, "2"}}, AnsiOf, "ansi"},
      {"graphics 0", {{10, "0"}}, AnsiOf, "plain"},
      {"graphics 0 in blanks", {{10, " 0 "}}, AnsiOf, "plain"},
      {"graphics 00", {{10, "00"}}, AnsiOf, "ansi"},
      {"graphics empty", {{10, ""}}, AnsiOf, "ansi"},
      {"minutes not a number", {{12, "sixty"}}, TimeLeftOf, "0"},
      {"minutes beyond 16 bits signed", {{12, "99999"}}, TimeLeftOf, "0"},
      {"minutes negative", {{12, "-5"}}, TimeLeftOf, "-5"},
      {"minutes in hex", {{12, "$3C"}}, TimeLeftOf, "60"},
      {"security as a word", {{11, "65535"}}, SecurityOf, "65535"},
      {"security beyond a word", {{11, "65536"}}, SecurityOf, "0"},
      {"city of blanks", {{9, "     "}}, LocationOf, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = kDorinfo;
    for (const auto& [line, text] : c.edits) lines[line - 1] = text;
    // Without the reset, a field that a case leaves alone, such as ComPort for COM0, would show
    // the value of the case before.
    kit::ResetKit();
    WriteDrop(lines);
    Read();
    EXPECT_EQ(c.field(kit::Session()), c.expected);
  }
}

TEST_F(DorinfoTest, LineEndsOfEveryKindReadAlike) {
  WriteDrop(kDorinfo, "\r\n");
  Read();
  // Kept as text, because the resets below wipe the record it was taken from.
  const std::string crLf = Snapshot(kit::Session());
  for (const char* lineEnd : {"\n", "\r"}) {
    SCOPED_TRACE(lineEnd[0] == '\n' ? "LF" : "CR");
    kit::ResetKit();
    WriteDrop(kDorinfo, lineEnd);
    Read();
    EXPECT_EQ(Snapshot(kit::Session()), crLf);
  }
  // No line end after the last line, and a Ctrl-Z after it, change nothing either.
  kit::ResetKit();
  std::string text = JoinLines(kDorinfo);
  // Drops the CR LF after the last line, so that "60" is followed directly by the Ctrl-Z. The text
  // after that mark must not be read. EXITINFO.BBS is still there from the last WriteDrop.
  text.resize(text.size() - 2);
  dir_.Write("DORINFO1.DEF", text + "\x1A" + "garbage\r\n");
  Read();
  EXPECT_EQ(Snapshot(kit::Session()), crLf);
}

TEST_F(DorinfoTest, TrailingBackslashGivesTheSameExitPath) {
  WriteDrop(kDorinfo);
  Read(dir_.Dos());
  const std::string without = kit::Session().ExitPath.str();
  // Read again without a reset: ExitPath must be set anew, not added to.
  Read(dir_.Dos() + "\\");
  EXPECT_EQ(kit::Session().ExitPath, without);
  EXPECT_EQ(without, dir_.Dos() + "\\");
}

TEST_F(DorinfoTest, EmptyDropDirReadsTheCurrentDirectory) {
  WriteDrop(kDorinfo);
  // "CD C:\X" alone leaves the current drive as it is (the tests may start on another).
  ASSERT_EQ(platform::dos::SetCurrentDrive(static_cast<uint8_t>(dir_.Dos()[0] - 'A')),
            platform::kDosOk);
  ASSERT_EQ(platform::dos::ChangeDirectory(dir_.Dos()), platform::kDosOk);
  // An empty directory is not turned into a backslash: ExitPath stays empty and the names are used
  // bare, so they resolve in the directory just made current.
  Read("");
  EXPECT_EQ(kit::Session().ExitPath, "");
  EXPECT_EQ(kit::Session().ExitInfoPath, "exitinfo.bbs");
  EXPECT_EQ(kit::Session().UserName, "John Smith");
}

TEST_F(DorinfoTest, ChosenNodeFileWhenNotForcedToOne) {
  // With this switch off, the node passed in picks the file; the other tests leave it alone and
  // pass "1".
  kit::Session().ForceDorinfo1 = false;
  std::vector<std::string> lines = kDorinfo;
  const auto ended = Ends([&] { kit::GetDorinfo("123", dir_.Dos()); });
  // The node is cut to two characters before the search, and the cut value stays in the record
  // although the run ended. The directory holds no drop file yet, hence the code.
  EXPECT_EQ(kit::Session().DorinfoNode, "12");
  EXPECT_EQ(ended, kit::kDropFileNotFound);

  kit::ResetKit();
  kit::Session().ForceDorinfo1 = false;
  // No EXITINFO.BBS is written in this test, so a reading that looked for it would end the run.
  kit::Session().ReadExitInfo = false;
  lines[6] = "NODE3";
  dir_.Write("DORINFO3.DEF", JoinLines(lines));
  ASSERT_FALSE(Ends([&] { kit::GetDorinfo("3", dir_.Dos()); }).has_value());
  EXPECT_EQ(kit::Session().UserName, "Node3 Smith");
}

TEST_F(DorinfoTest, ScreenLengthFromExitInfoOnlyWhenAboveZero) {
  struct Row {
    uint16_t stored;
    uint8_t expected;
  };
  // The stored word is compared with zero as a whole, but just its low byte is kept. So 0x0119
  // gives 0x19 (25), and 0x0100 passes the test and yet gives 0, while a stored 0 leaves the 24.
  for (const Row row :
       {Row{0, 24}, Row{1, 1}, Row{30, 30}, Row{0x0119, 0x19}, Row{0x0100, 0}, Row{0xFFFF, 0xFF}}) {
    SCOPED_TRACE(row.stored);
    kit::ResetKit();
    dir_.Write("DORINFO1.DEF", JoinLines(kDorinfo));
    const uint8_t flags[4] = {0, 0, 0, 0};
    dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, row.stored));
    Read();
    EXPECT_EQ(kit::Session().ScreenLength, row.expected);
  }
}

TEST_F(DorinfoTest, ExitInfoRecordIsCopiedWhole) {
  dir_.Write("DORINFO1.DEF", JoinLines(kDorinfo));
  // The file is 100 bytes longer than a record, so this also shows that a longer file is accepted
  // and its extra bytes do no harm.
  std::string record(kit::kExitInfoSize + 100, '\0');
  // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a copy shifted by a few
  // bytes or cut short shows up; a constant fill would hide it.
  for (std::size_t k = 0; k < record.size(); ++k) record[k] = static_cast<char>(k * 7 + 3);
  dir_.Write("EXITINFO.BBS", record);
  Read();
  const auto& image = kit::Session().ExitInfo;
  for (std::size_t k = 0; k < kit::kExitInfoSize; ++k) {
    ASSERT_EQ(image[k], static_cast<uint8_t>(record[k])) << "byte " << k;
  }
}

TEST_F(DorinfoTest, ReadingWithoutExitInfoWhenSwitchedOff) {
  dir_.Write("DORINFO1.DEF", JoinLines(kDorinfo));
  // The file is absent in this test, so the run can go on only if it is not looked for. The flag
  // sets then stay empty instead of "--------".
  kit::Session().ReadExitInfo = false;
  Read();
  EXPECT_EQ(kit::Session().UserName, "John Smith");
  EXPECT_EQ(kit::Session().FlagsText[0], "");
}

TEST_F(DorinfoTest, MissingFilesAndDirectoryEndTheRun) {
  struct Row {
    const char* name;
    bool dorinfo;
    bool exitInfo;
    bool goodDir;
    int code;
  };
  const Row rows[] = {
      {"no DORINFO1.DEF", false, true, true, kit::kDropFileNotFound},
      {"no EXITINFO.BBS", true, false, true, kit::kExitInfoNotFound},
      {"no directory", true, true, false, kit::kDirectoryError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory for each row, so no file from an earlier row can stand in for the one that
    // should be missing.
    dropfiletest::TempDir here;
    if (row.dorinfo) here.Write("DORINFO1.DEF", JoinLines(kDorinfo));
    const uint8_t flags[4] = {0, 0, 0, 0};
    if (row.exitInfo) here.Write("EXITINFO.BBS", ExitInfoRecord(flags, 24));
    // In the last row both files exist one level up; the bad path alone must end the run, with its
    // own code.
    const std::string dropDir = row.goodDir ? here.Dos() : here.Dos() + "\\NOSUCH";
    kit::ResetKit();
    EXPECT_EQ(Ends([&] { kit::GetDorinfo("1", dropDir); }), row.code);
  }
}

TEST_F(DorinfoTest, ShortExitInfoIsTakenAsNone) {
  // Flags and a screen length where a whole record has them, in files one byte short of
  // it and shorter: none of it is used, and the run goes on as without the file.
  const uint8_t flags[4] = {0x81, 0x01, 0, 0};
  // The longest size is one byte below a full record, 2362 against 2363, which pins the limit
  // exactly; 0 covers an empty file.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{724}, std::size_t{903}, kit::kExitInfoSize - 1}) {
    SCOPED_TRACE(size);
    kit::ResetKit();
    // Set after the reset, which would wipe it.
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    dir_.Write("DORINFO1.DEF", JoinLines(kDorinfo));
    dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 30, size));
    dropfiletest::ToldMessages told;
    const uint64_t before = clock_.TotalDelayedMs();
    ASSERT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), std::nullopt);
    const kit::DoorSession& s = kit::Session();
    // The reader switches the option off itself when the record is too short, so the session looks
    // as if it had been set up without the file.
    EXPECT_FALSE(s.ReadExitInfo);
    EXPECT_FALSE(kit::Exit().FaultPending);
    EXPECT_EQ(s.UserName, "John Smith");
    // The record was built with 30 here; 24 shows that it was not used.
    EXPECT_EQ(s.ScreenLength, 24);
    for (const auto& set : s.FlagsText) EXPECT_EQ(set, "");
    EXPECT_EQ(clock_.TotalDelayedMs(), before);  // no sysop information screen
    // Counted, not merely found: the message must be told exactly once and name the real size.
    EXPECT_EQ(told.Count("EXITINFO.BBS in " + dir_.Host() + " is " + std::to_string(size) +
                         " bytes, shorter than a record of 2363: going on without it"),
              1u)
        << ::testing::PrintToString(told.All());
  }
}

TEST_F(DorinfoTest, MissingDirectoryIsLoggedAndWaitedFor) {
  kit::Session().DebugMode = true;
  const std::string missing = dir_.Dos() + "\\NOSUCH";
  const uint64_t before = clock_.TotalDelayedMs();
  // The path goes in with a closing backslash, but the trace expects it without one.
  EXPECT_EQ(Ends([&] { kit::GetDorinfo("1", missing + "\\"); }), kit::kDirectoryError);
  // The wait is measured on clock_, as the growth of its total since before the call.
  EXPECT_GE(clock_.TotalDelayedMs() - before, 4000u);
  EXPECT_EQ(DebugMessages(), std::vector<std::string>{"Error Locating : " + missing});
}

TEST_F(DorinfoTest, DebugTraceWordForWord) {
  kit::Session().DebugMode = true;
  // Switched off so that the sysop screen has no part in this reading;
  // SysopInfoScreenShownAfterReading covers it.
  kit::Session().ShowSysopInfo = false;
  WriteDrop(kDorinfo);
  Read();
  const std::string path = dir_.Dos() + "\\";
  // Compared as a whole, so order, repeats and blanks count. The port is traced as people number
  // it, 2 for a stored ComPort of 1, and "Message name = " ends in a blank because
  // OnlineMessageName is empty.
  const std::vector<std::string> expected = {
      "Searching For " + path + "dorinfo1.def",
      "Reading Dorinfo",
      "Searching for " + path + "exitinfo.bbs",
      "Reading EXITINFO.BBS",
      "Calling GetSysDir",
      "RA200 not true...",
      "Back from GetSysDir",
      "Message name = ",
      "RA200 not true...",
      "Comm Port : 2",
      "GetDorinfo completed successfully!",
      "RA200 not true...",
      "RA200 not true...",
  };
  EXPECT_EQ(DebugMessages(), expected);
}

TEST_F(DorinfoTest, DebugTraceOfMissingFilesAndLocalMode) {
  kit::Session().DebugMode = true;
  const std::string path = dir_.Dos() + "\\";
  // There is no reset between the two calls, so their messages add up in one trace. The first call
  // stops at the missing drop file and never gets to search for exitinfo.bbs; the second gets one
  // step further.
  EXPECT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), kit::kDropFileNotFound);
  dir_.Write("DORINFO1.DEF", JoinLines(kDorinfo));
  EXPECT_EQ(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), kit::kExitInfoNotFound);
  const std::vector<std::string> expected = {
      "Searching For " + path + "dorinfo1.def", "Could not find " + path + "dorinfo1.def",
      "Searching For " + path + "dorinfo1.def", "Reading Dorinfo",
      "Searching for " + path + "exitinfo.bbs", "Could not find " + path + "exitinfo.bbs",
  };
  EXPECT_EQ(DebugMessages(), expected);
}

TEST_F(DorinfoTest, BbsTypeFromTheEnvironmentLaterOverwritesEarlier) {
  // Tested RA, QUICK, SUPER, PROBOARD in this order; the last one set wins.
  const struct {
    std::vector<const char*> set;
    const char* type;
  } rows[] = {
      {{}, "Kept"},
      {{"RA"}, "RemoteAccess"},
      {{"QUICK"}, "QuickBBS"},
      {{"SUPER"}, "SuperBBS"},
      {{"PROBOARD"}, "ProBoard"},
      {{"RA", "QUICK"}, "QuickBBS"},
      {{"QUICK", "SUPER"}, "SuperBBS"},
      {{"RA", "SUPER"}, "SuperBBS"},
      {{"RA", "QUICK", "SUPER"}, "SuperBBS"},
      {{"SUPER", "PROBOARD"}, "ProBoard"},
      {{"RA", "QUICK", "SUPER", "PROBOARD"}, "ProBoard"},
  };
  WriteDrop(kDorinfo);
  for (const auto& row : rows) {
    std::string names;
    for (const char* name : row.set) names += std::string(name) + " ";
    SCOPED_TRACE(names);
    // The environment outlives kit::ResetKit(), so the variables of the row before must be cleared
    // first; otherwise a leftover PROBOARD would win in each later row.
    for (const char* name : {"RA", "QUICK", "SUPER", "PROBOARD"}) {
      dropfiletest::ClearHostEnv(name);
    }
    for (const char* name : row.set) dropfiletest::SetHostEnv(name, dir_.Dos());
    kit::ResetKit();
    // Set after the reset, which would wipe it. The first row, with no variable set, shows that
    // the reader then leaves the type alone.
    kit::Session().BbsType = "Kept";
    Read();
    EXPECT_EQ(kit::Session().BbsType, row.type);
  }
}

TEST_F(DorinfoTest, SysopInfoScreenShownAfterReading) {
  kit::Session().ShowSysopInfo = true;
  WriteDrop(kDorinfo);
  const uint64_t before = clock_.TotalDelayedMs();
  Read();
  EXPECT_GT(clock_.TotalDelayedMs(), before);  // the screen stays up for a moment
}

// Files that are not drop files at all still give a defined outcome.
TEST_F(DorinfoTest, BrokenFilesNeverCrash) {
  std::string binary;
  // 37 is odd, so each run of 256 bytes holds every byte value once, among them NUL, CR, LF and
  // Ctrl-Z.
  for (int k = 0; k < 4096; ++k) binary.push_back(static_cast<char>((k * 37 + 11) & 0xFF));
  std::string nuls = JoinLines(kDorinfo);
  for (std::size_t k = 0; k < nuls.size(); k += 5) nuls[k] = '\0';
  const std::string longLine(10000, 'A');
  struct Row {
    const char* name;
    std::string text;
  };
  // The checks after the loop look at the session left by the last row, the file of bare line
  // ends. A new row has to go before it.
  const Row rows[] = {
      {"empty", ""},
      {"binary", binary},
      {"NUL bytes", nuls},
      {"lines of thousands of characters",
       JoinLines({longLine, longLine, longLine, "COM1" + longLine, longLine, longLine, longLine,
                  longLine, longLine, longLine, longLine, longLine})},
      {"three lines only", JoinLines({"BBS", "SAM", "SYSOP"})},
      {"only line ends", std::string(500, '\n')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kit::ResetKit();
    dir_.Write("DORINFO1.DEF", row.text);
    const uint8_t flags[4] = {0, 0, 0, 0};
    dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 24));
    Read();
    const kit::DoorSession& s = kit::Session();
    // These limits hold whatever the file contains: 255 characters for a line's text and 35 for
    // the joined caller name.
    EXPECT_LE(s.BbsName.size(), 255u);
    EXPECT_LE(s.UserName.size(), 35u);
  }
  // Missing lines are empty: no caller, remote on port 255, no time.
  EXPECT_EQ(kit::Session().UserName, "");
  EXPECT_EQ(PortOf(kit::Session()), "remote 255");
  EXPECT_EQ(kit::Session().TimeLeft, 0);
}

TEST_F(DorinfoTest, LongLinesAreCutTo255AndTheRestSkipped) {
  std::vector<std::string> lines = kDorinfo;
  // Of 300 characters the first 255 are kept. The other 45 must be skipped up to the line end;
  // were they taken as the next line, SysopFirstName would not be "SAM".
  lines[0] = std::string(300, 'b');
  // 257 characters: the "x" is number 255 and stays, "yz" is dropped. This catches a limit that is
  // off by one.
  lines[8] = std::string(254, 'c') + "xyz";
  WriteDrop(lines);
  Read();
  EXPECT_EQ(kit::Session().BbsName, std::string(255, 'B'));
  EXPECT_EQ(kit::Session().Location, std::string(254, 'c') + "x");
  EXPECT_EQ(kit::Session().SysopFirstName, "SAM");
  EXPECT_EQ(kit::Session().TimeLeft, 60);
}

TEST_F(DorinfoTest, DirectoryNamedLikeTheDropFileIsAFault) {
  dir_.MakeDir("DORINFO1.DEF");
  // Any end code will do; the point is that the run ends instead of going on with a directory as
  // its drop file.
  EXPECT_NE(Ends([&] { kit::GetDorinfo("1", dir_.Dos()); }), std::nullopt);
}

TEST(ValIntTest, PascalRules) {
  struct Row {
    std::string text;
    int16_t value;
    int errorPos;
  };
  // errorPos counts from 1 and names the character that stopped the conversion, with 0 for success
  // and value 0 on failure. "32768" fails at its fifth digit, where the number leaves 16 bits; "-"
  // and blanks alone fail one past their end. Leading blanks are skipped, but a tab or a trailing
  // blank is an error. Hex is taken as a bit pattern, so "$ffff" is -1. The NUL row is split in
  // two literals because "\02" would be read as one octal escape.
  const Row rows[] = {
      {"123", 123, 0},
      {"  42", 42, 0},
      {"+7", 7, 0},
      {"-32768", -32768, 0},
      {"32767", 32767, 0},
      {"32768", 0, 5},
      {"99999", 0, 5},
      {"-32769", 0, 6},
      {"$FF", 255, 0},
      {"$ffff", -1, 0},
      {"$10000", 0, 6},
      {"-$10", -16, 0},
      {"12a", 0, 3},
      {"", 0, 1},
      {"   ", 0, 4},
      {"-", 0, 2},
      {"$", 0, 2},
      {"1 ", 0, 2},
      {"0", 0, 0},
      {"00012", 12, 0},
      {std::string("1\0"
                   "2",
                   3),
       0, 2},
      {"\t5", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    // Starts at a value no row expects, so a call that forgot to set it would not pass as success.
    int errorPos = -1;
    EXPECT_EQ(kit::ValInt(row.text, errorPos), row.value);
    EXPECT_EQ(errorPos, row.errorPos);
  }
}

TEST_F(DorinfoTest, LocateDirAddsOneBackslashAndStaysPut) {
  std::string before;
  platform::dos::CurrentDirectory(0, before);
  EXPECT_EQ(kit::LocateDir(dir_.Dos()), dir_.Dos() + "\\");
  EXPECT_EQ(kit::LocateDir(dir_.Dos() + "\\"), dir_.Dos() + "\\");
  // Unlike GetDorinfo with an empty directory, LocateDir turns an empty text into a lone
  // backslash.
  EXPECT_EQ(kit::LocateDir(""), "\\");
  EXPECT_EQ(kit::LocateDir("."), ".\\");
  EXPECT_EQ(kit::LocateDir("C:"), "C:\\");
  std::string after;
  platform::dos::CurrentDirectory(0, after);
  EXPECT_EQ(after, before);
  // Takes for granted that the tests run without a drive Q. The failed call must leave the current
  // directory alone as well.
  EXPECT_EQ(Ends([&] { kit::LocateDir("Q:\\"); }), kit::kDirectoryError);
  platform::dos::CurrentDirectory(0, after);
  EXPECT_EQ(after, before);
}

TEST_F(DorinfoTest, FileExistsFindsAnyEntryAndWildcards) {
  dir_.Write("ONE.TXT", "x");
  dir_.MakeDir("SUB");
  // The file was written as ONE.TXT, so the search ignores case.
  EXPECT_TRUE(kit::FileExists(dir_.Dos() + "\\one.txt"));
  // A directory counts as found, so a true result does not promise that the name can be opened as
  // a file.
  EXPECT_TRUE(kit::FileExists(dir_.Dos() + "\\SUB"));
  EXPECT_TRUE(kit::FileExists(dir_.Dos() + "\\O*.*"));
  EXPECT_FALSE(kit::FileExists(dir_.Dos() + "\\TWO.TXT"));
  EXPECT_FALSE(kit::FileExists(""));
  // The name is cut to 79 characters before the search: what follows is never seen.
  std::string base = dir_.Dos() + "\\";
  // The path is padded below with ".\", which adds two characters and still names the same
  // directory, so the gap up to 79 must be even. The eight-letter name flips the parity when
  // needed: a base of 30 leaves 42 with ONE.TXT, and a base of 31 leaves 41, so ONEX.TXT makes it
  // 40.
  std::string file = "ONE.TXT";
  while ((79 - base.size() - file.size()) % 2 != 0) file = "ONEX.TXT";
  dir_.Write(file, "x");
  while (base.size() + file.size() < 79) base += ".\\";
  // Stops the test if the temporary directory's path is too long to fit, as the padding cannot
  // shorten it.
  ASSERT_EQ(base.size() + file.size(), 79u);
  EXPECT_TRUE(kit::FileExists(base + file + "QQQ"));
  // Here the extra letter stands within the first 79 characters, so it counts and no such file
  // exists.
  EXPECT_FALSE(kit::FileExists(base + "Q" + file));
}

}  // namespace
