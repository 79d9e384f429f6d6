// DOOR32.SYS read into the session record from real files, the choice among the drop
// files a BBS may leave, EXITINFO.BBS beside DOOR32.SYS and DOOR.SYS, and the drop files
// a real Linux BBS wrote, read as they stand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dropfile_support.h"
#include "kit/dropfile.h"
#include "kit/dropfile_choice.h"
#include "kit/kit_state.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "platform/base/caller_streams.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"

namespace {

using dropfiletest::ExitInfoRecord;
using dropfiletest::JoinLines;

// Eleven lines: local, no handle, 38400, "Test BBS 1.0", record 1, the caller, an alias,
// security 100, 60 minutes, ANSI, node 1.
std::vector<std::string> Door32(const std::vector<std::pair<std::size_t, std::string>>& edits) {
  std::vector<std::string> lines = {
      "0", "0", "38400", "Test BBS 1.0", "1", "JOHN SMITH", "Jay", "100", "60", "1", "1"};
  // Line numbers count from 1 as in the file, so {11, "3"} changes lines[10], the node. They must
  // lie in 1 to 11, as the index is not checked. An edit replaces text and can't drop a line.
  for (const auto& [line, text] : edits) lines[line - 1] = text;
  return lines;
}

// Reads the whole file in binary, so its line ends reach the parser as the BBS wrote them. A file
// that can't be opened gives an empty string, which shows up only in the expectations that follow.
std::string SampleFile(const std::string& name) {
  std::ifstream in(std::string(ANS_SOURCE_DIR) + "/tests/data/dropfiles/enigma/" + name,
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Compares whole messages, not parts of them, so an expected text must be complete, though without
// the date and time that start a log line.
bool Contains(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

class Door32Test : public dropfiletest::LineSessionTest {
 protected:
  void SetUp() override {
    LineSessionTest::SetUp();
    kit::Session().DebugMode = true;
  }
  // The choice, then GetDorinfo with what it gives, as the door runs them.
  std::optional<int> ChooseAndRead() {
    // A value is the reason the program ended with; nullopt means that both calls returned and the
    // session can be checked.
    return Ends([&] {
      const std::string digits = kit::ChooseDropFile(dir_.Dos());
      kit::GetDorinfo(digits, dir_.Dos());
    });
  }
};

TEST_F(Door32Test, FillsTheSessionAsDorinfoWould) {
  // Written in lower case while the log names DOOR32.SYS: the file has to be found whatever the
  // case of its name on the host.
  dir_.Write("door32.sys", JoinLines(Door32({})));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  const kit::DoorSession& s = kit::Session();
  EXPECT_TRUE(s.UseDoor32Sys);
  EXPECT_FALSE(s.ReadExitInfo);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.BaudText, "38400 BAUD,N,8,1");
  EXPECT_EQ(s.BbsName, "TEST BBS 1.0");
  // First and last name keep the case of the file; only the full name is put in capitals and small
  // letters.
  EXPECT_EQ(s.UserFirstName, "JOHN");
  EXPECT_EQ(s.UserLastName, "SMITH");
  EXPECT_EQ(s.UserName, "John Smith");
  EXPECT_EQ(s.SecurityLevel, 100);
  EXPECT_EQ(s.TimeLeft, 60);
  EXPECT_TRUE(s.AnsiGraphics);
  EXPECT_EQ(s.ScreenLength, 24);
  EXPECT_EQ(s.ExitPath, dir_.Dos() + "\\");
  EXPECT_EQ(s.NodeText, "001");
  for (const auto& flags : s.FlagsText) EXPECT_EQ(flags, "");
  const auto messages = DebugMessages();
  EXPECT_TRUE(Contains(messages, "Drop file: DOOR32.SYS in " + dir_.Dos() +
                                     "\\ (no DORINFO1.DEF), no EXITINFO.BBS beside it"));
  EXPECT_TRUE(Contains(messages, "Successfully read Door32.Sys"));
  EXPECT_TRUE(Contains(messages, "GetDorinfo completed successfully!"));
}

TEST_F(Door32Test, NamesEmulationAndNumbers) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> edits;
    std::string first, last, full;
    bool ansi;
    uint16_t security;
    int16_t minutes;
  };
  // The name splits at the first space after trimming: "mary ann  jones" gives "mary" and "ann
  // jones", with the double space kept, and "  cher " gives an empty last name. Emulation 1 to 3
  // turns ANSI on, while 0, "x" or an empty line leaves it off. Security and minutes that are no
  // numbers become 0 and don't end the run.
  const std::vector<Row> rows = {
      {"two words", {}, "JOHN", "SMITH", "John Smith", true, 100, 60},
      {"three words",
       {{6, "mary ann  jones"}},
       "mary",
       "ann  jones",
       "Mary Ann  Jones",
       true,
       100,
       60},
      {"one word", {{6, "  cher "}}, "cher", "", "Cher", true, 100, 60},
      {"ASCII", {{10, "0"}}, "JOHN", "SMITH", "John Smith", false, 100, 60},
      {"Avatar is ANSI and up", {{10, "2"}}, "JOHN", "SMITH", "John Smith", true, 100, 60},
      {"RIP is ANSI and up", {{10, "3"}}, "JOHN", "SMITH", "John Smith", true, 100, 60},
      {"no emulation number", {{10, "x"}}, "JOHN", "SMITH", "John Smith", false, 100, 60},
      {"numbers that are none", {{8, "lots"}, {9, ""}}, "JOHN", "SMITH", "John Smith", true, 0, 0},
      {"a short file",
       {{8, ""}, {9, ""}, {10, ""}, {11, ""}},
       "JOHN",
       "SMITH",
       "John Smith",
       false,
       0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without the reset a field the reader leaves alone would keep the value of the row before and
    // could pass by chance.
    kit::ResetKit();
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    dir_.Write("door32.sys", JoinLines(Door32(row.edits)));
    ASSERT_EQ(ChooseAndRead(), std::nullopt);
    const kit::DoorSession& s = kit::Session();
    EXPECT_EQ(s.UserFirstName, row.first);
    EXPECT_EQ(s.UserLastName, row.last);
    EXPECT_EQ(s.UserName, row.full);
    EXPECT_EQ(s.AnsiGraphics, row.ansi);
    EXPECT_EQ(s.SecurityLevel, row.security);
    EXPECT_EQ(s.TimeLeft, row.minutes);
  }
}

TEST_F(Door32Test, NodeLineGivesTheNodeUnlessNDid) {
  // Node 3 is kept in two forms: padded to three digits in NodeText, and as the bare digit in
  // DorinfoNode, the form that names a DORINFO file.
  dir_.Write("door32.sys", JoinLines(Door32({{11, "3"}})));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_EQ(kit::Session().NodeText, "003");
  EXPECT_EQ(kit::Session().DorinfoNode, "3");

  kit::ResetKit();
  // Set after the reset, which would wipe them. The file still says node 3, so "007" surviving the
  // read shows that the switch goes first.
  kit::Session().NodeText = "007";
  kit::Session().NodeFromSwitch = true;
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_EQ(kit::Session().NodeText, "007");
}

TEST_F(Door32Test, ExitInfoBesideItIsRead) {
  dir_.Write("door32.sys", JoinLines(Door32({})));
  // 0x81 sets bits 0 and 7, hence "X------X"; the length of 40 differs from the 24 used when there
  // is no EXITINFO.BBS.
  const uint8_t flags[4] = {0x81, 0, 0, 0};
  dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 40));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  const kit::DoorSession& s = kit::Session();
  EXPECT_TRUE(s.ReadExitInfo);
  EXPECT_EQ(s.FlagsText[0], "X------X");
  EXPECT_EQ(s.ScreenLength, 40);
  EXPECT_EQ(s.ExitInfoPath, dir_.Dos() + "\\exitinfo.bbs");
}

// The socket is plain data unless VDOS_COM1=dropfile asks for telnet; comm type 0 is
// local mode unless VDOS_COM1 names a line.
TEST_F(Door32Test, TheLineEachSettingGives) {
  int fds[2];
  // The handle must be a real open socket, as other descriptors are turned down; a socket pair
  // gives one without any network.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string socket = std::to_string(fds[0]);
  struct Row {
    const char* setting;  // VDOS_COM1, nullptr: unset
    std::string commType, handle;
    bool local;
    std::string logged;
  };
  // A plain "dropfile" acts like no setting at all, and only the word after the comma changes the
  // coding. With comm type 0 the run is local unless the setting names a line itself: "stdio" and
  // "fd:6" do, "dropfile" does not.
  const Row rows[] = {
      {nullptr, "2", socket, false, "Caller's line: socket " + socket + ", plain data"},
      {"dropfile", "2", socket, false, "Caller's line: socket " + socket + ", plain data"},
      {"dropfile,iac", "2", socket, false,
       "Caller's line: socket " + socket + ", telnet coded, no offers of our own"},
      {"dropfile,telnet", "2", socket, false,
       "Caller's line: socket " + socket + ", telnet with offers of our own"},
      {"dropfile,iac", "2", "-1", false,
       "Caller's line: handle -1, standard input and output, telnet coded, no offers of our "
       "own"},
      {nullptr, "0", "-1", true, "Local Mode"},
      {"dropfile", "0", "-1", true, "Local Mode"},
      {"stdio", "0", "-1", false,
       "Caller's line: VDOS_COM1 is set, comm type 0 (local mode) not used"},
      {"fd:6", "0", "6", false,
       "Caller's line: VDOS_COM1 is set, comm type 0 (local mode) not used"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setting == nullptr ? "unset" : row.setting) + " comm type " +
                 row.commType + " handle " + row.handle);
    // Rows set VDOS_COM1 in the process's environment, and a row with nullptr comes after some
    // that did, so the setting must be gone before each row starts.
    ClearPorts();
    if (row.setting != nullptr) setenv("VDOS_COM1", row.setting, 1);
    // The log is appended to, and several rows expect the same text; a line left by an earlier row
    // would satisfy the check below. Removing a file that isn't there, as may be so for the first
    // row, is no error.
    std::filesystem::remove(logDir_.Host() + "/DEBUG001.BVK");
    kit::ResetKit();
    kit::Session().DebugMode = true;
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    dir_.Write("door32.sys", JoinLines(Door32({{1, row.commType}, {2, row.handle}})));
    ASSERT_EQ(ChooseAndRead(), std::nullopt);
    EXPECT_EQ(kit::Session().LocalMode, row.local);
    EXPECT_EQ(kit::Session().ComPort, 0);
    EXPECT_TRUE(Contains(DebugMessages(), row.logged));
  }
  // Closed only after the loop, since several rows name the same descriptor number.
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Door32Test, HandleThatIsNoSocketLeavesThePortWithoutALine) {
  int pipeFds[2];
  // A pipe end is open but no socket, so the first handle shows that being open is not enough.
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  // Only -1 means standard input and output: another negative number is no descriptor.
  for (const std::string& handle :
       {std::to_string(pipeFds[0]), std::string("999"), std::string("-2"), std::string("-32768")}) {
    SCOPED_TRACE(handle);
    ClearPorts();
    // Clears the mark for a caller on the standard streams, so that the last check speaks for this
    // handle alone.
    platform::caller_streams::Reset();
    kit::ResetKit();
    kit::Session().DebugMode = true;
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    dir_.Write("door32.sys", JoinLines(Door32({{1, "2"}, {2, handle}})));
    ASSERT_EQ(ChooseAndRead(), std::nullopt);
    // A bad handle doesn't turn the call into a local one: the session still has a remote caller,
    // only without a line.
    EXPECT_FALSE(kit::Session().LocalMode);
    // The log grows over the rounds, but the message holds the handle, so an earlier round's line
    // can't match.
    EXPECT_TRUE(Contains(DebugMessages(), "DOOR32.SYS handle " + handle + " is no open socket"));
    EXPECT_FALSE(platform::caller_streams::CallerOnStandardStreams());
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(Door32Test, NoHandleMeansStandardInputAndOutput) {
  // Comm type 2 with handle -1: the caller is on the door's own standard input and output, which
  // the platform is told through caller_streams.
  dir_.Write("door32.sys", JoinLines(Door32({{1, "2"}, {2, "-1"}})));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_FALSE(kit::Session().LocalMode);
  EXPECT_TRUE(platform::caller_streams::CallerOnStandardStreams());
  EXPECT_TRUE(Contains(DebugMessages(), "Caller's line: handle -1, standard input and output"));
}

TEST_F(Door32Test, VdosComOneKeepsItsLine) {
  // Set before the read, as the choice of line looks at it then. The drop file's -1 would also
  // mean the standard streams, but the mark for them stays off because the setting has already
  // named the line.
  setenv("VDOS_COM1", "stdio", 1);
  dir_.Write("door32.sys", JoinLines(Door32({{1, "2"}, {2, "-1"}})));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_FALSE(platform::caller_streams::CallerOnStandardStreams());
  EXPECT_TRUE(Contains(DebugMessages(), "Caller's line: VDOS_COM1 is set, handle -1 not used"));
}

TEST_F(Door32Test, UnknownCommTypeIsNoLine) {
  // Handle 5 is given but not tried, as the type is what the log complains of; the session is
  // still not local.
  dir_.Write("door32.sys", JoinLines(Door32({{1, "7"}, {2, "5"}})));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_FALSE(kit::Session().LocalMode);
  EXPECT_TRUE(Contains(DebugMessages(), "DOOR32.SYS comm type 7 is unknown"));
}

// Adds nothing to the fixture; it groups the tests that put several drop files side by side under
// a name of their own.
class DropFileChoiceFiles : public Door32Test {};

TEST_F(DropFileChoiceFiles, DorinfoOneWithoutExitInfoGivesWayToTheOthers) {
  // The three files are written one right after the other, so they count as one call's and age
  // plays no part: only the missing EXITINFO.BBS moves the choice on to DOOR32.SYS.
  dir_.Write("DORINFO1.DEF", SampleFile("DORINFO1.DEF"));
  dir_.Write("door32.sys", SampleFile("door32.sys"));
  dir_.Write("DOOR.SYS", SampleFile("DOOR.SYS"));
  // No EXITINFO.BBS: DORINFO1.DEF would end the run, DOOR32.SYS of the same call does not.
  EXPECT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_TRUE(kit::Session().UseDoor32Sys);
  EXPECT_TRUE(Contains(DebugMessages(), "Drop file: DOOR32.SYS in " + dir_.Dos() +
                                            "\\ (DORINFO1.DEF passed over), no EXITINFO.BBS "
                                            "beside it"));
}

TEST_F(DropFileChoiceFiles, DorinfoOfTheNodeFromNOrFromDoor32) {
  dir_.Write("DORINFO2.DEF", SampleFile("DORINFO2.DEF"));
  const uint8_t flags[4] = {};
  // The contents don't matter here, only that a whole record is there; without it the node's
  // DORINFO file would give way to DOOR32.SYS in the last part.
  dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 0));
  // "002" is cut down to the digit 2 that names DORINFO2.DEF.
  kit::Session().NodeText = "002";
  kit::Session().NodeFromSwitch = true;
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_FALSE(kit::Session().ForceDorinfo1);
  EXPECT_EQ(kit::Session().DorinfoNode, "2");
  EXPECT_EQ(kit::Session().UserName, "Mary Mary");
  EXPECT_TRUE(Contains(DebugMessages(), "Drop file: DORINFO2.DEF in " + dir_.Dos() +
                                            "\\ (no DORINFO1.DEF; node 2 from /N)"));

  // Node 1 (no /N): DORINFO2.DEF is not this node's file.
  kit::ResetKit();
  kit::Session().ProgramDir = logDir_.Dos() + "\\";
  EXPECT_EQ(ChooseAndRead(), kit::kDropFileNotFound);

  // DOOR32.SYS's node line names node 2.
  kit::ResetKit();
  kit::Session().ProgramDir = logDir_.Dos() + "\\";
  kit::Session().DebugMode = true;
  // DOOR32.SYS serves only to tell the node here. DORINFO2.DEF comes before it in the order, and
  // as EXITINFO.BBS is still there it is the file read: the name is "Mary Mary", not "John Smith".
  dir_.Write("door32.sys", JoinLines(Door32({{11, "2"}})));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_FALSE(kit::Session().UseDoor32Sys);
  EXPECT_EQ(kit::Session().NodeText, "002");
  EXPECT_EQ(kit::Session().UserName, "Mary Mary");
  EXPECT_TRUE(Contains(DebugMessages(), "Drop file: DORINFO2.DEF in " + dir_.Dos() +
                                            "\\ (no DORINFO1.DEF; node 2 from DOOR32.SYS)"));
}

TEST_F(DropFileChoiceFiles, DoorSysWithAndWithoutExitInfo) {
  dir_.Write("DOOR.SYS", SampleFile("DOOR.SYS"));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  // A reference to the one global session, so after the reset and second read below it shows the
  // new values.
  const kit::DoorSession& s = kit::Session();
  EXPECT_TRUE(s.UseDoorSys);
  EXPECT_FALSE(s.ReadExitInfo);
  EXPECT_EQ(s.UserName, "John Smith");
  EXPECT_EQ(s.BaudText, "57600 BAUD,N,8,1");
  EXPECT_EQ(s.TimeLeft, 256);
  EXPECT_EQ(s.SecurityLevel, 100);
  EXPECT_TRUE(s.AnsiGraphics);
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_FALSE(s.LocalMode);
  // DOOR.SYS alone leaves the exit path empty; the second part shows it filled once EXITINFO.BBS
  // is read.
  EXPECT_EQ(s.ExitPath, "");
  EXPECT_TRUE(Contains(DebugMessages(), "Drop file: DOOR.SYS in " + dir_.Dos() +
                                            "\\ (no DORINFO1.DEF or DOOR32.SYS), no "
                                            "EXITINFO.BBS beside it"));

  kit::ResetKit();
  kit::Session().ProgramDir = logDir_.Dos() + "\\";
  // Bit 0 alone gives an X in the first place, "X-------", so flags run from the lowest bit on the
  // left.
  const uint8_t flags[4] = {0x01, 0, 0, 0};
  dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 30));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  EXPECT_TRUE(s.ReadExitInfo);
  EXPECT_EQ(s.ExitPath, dir_.Dos() + "\\");
  EXPECT_EQ(s.FlagsText[0], "X-------");
  EXPECT_EQ(s.ScreenLength, 30);
}

TEST_F(DropFileChoiceFiles, NoneEndsWithReasonFourAsDorinfoDoes) {
  // The log names all three files that were looked for, then the DORINFO1.DEF path, as the choice
  // falls back on that file when it finds none.
  EXPECT_EQ(ChooseAndRead(), kit::kDropFileNotFound);
  const auto messages = DebugMessages();
  EXPECT_TRUE(
      Contains(messages, "No DORINFO1.DEF, DOOR32.SYS or DOOR.SYS in " + dir_.Dos() + "\\"));
  EXPECT_TRUE(Contains(messages, "Could not find " + dir_.Dos() + "\\dorinfo1.def"));
}

TEST_F(DropFileChoiceFiles, RealLinuxBbsFilesAsTheyStand) {
  // DOOR32.SYS: telnet with handle -1, the BBS running the door on a pseudo-terminal.
  dir_.Write("door32.sys", SampleFile("door32.sys"));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  const kit::DoorSession& s = kit::Session();
  EXPECT_TRUE(s.UseDoor32Sys);
  EXPECT_FALSE(s.LocalMode);
  EXPECT_EQ(s.UserName, "John Smith");
  EXPECT_EQ(s.BaudText, "115200 BAUD,N,8,1");
  EXPECT_EQ(s.BbsName, "TEST ENIGMA BBS");
  EXPECT_EQ(s.SecurityLevel, 100);
  EXPECT_EQ(s.TimeLeft, 546);
  EXPECT_TRUE(s.AnsiGraphics);
  EXPECT_EQ(s.NodeText, "001");
  EXPECT_TRUE(platform::caller_streams::CallerOnStandardStreams());

  // DORINFO1.DEF with an EXITINFO.BBS beside it: the bare speed line stays as it is.
  kit::ResetKit();
  kit::Session().ProgramDir = logDir_.Dos() + "\\";
  dir_.Write("DORINFO1.DEF", SampleFile("DORINFO1.DEF"));
  const uint8_t flags[4] = {};
  // Needed for more than its contents: door32.sys is still in the directory, and without
  // EXITINFO.BBS the choice would pass over DORINFO1.DEF and read it again.
  dir_.Write("EXITINFO.BBS", ExitInfoRecord(flags, 0));
  ASSERT_EQ(ChooseAndRead(), std::nullopt);
  // DOOR32.SYS gave "John Smith", so this name shows that the second run read DORINFO1.DEF.
  EXPECT_EQ(s.UserName, "John John");
  EXPECT_EQ(s.BaudText, "57600");
  EXPECT_EQ(s.BbsName, "TEST ENIGMA BBS");
  EXPECT_EQ(s.SysopName, "N/a N/a");
  EXPECT_EQ(s.TimeLeft, 546);
  EXPECT_EQ(s.SecurityLevel, 100);
  EXPECT_TRUE(s.AnsiGraphics);  // graphics line "2"
}

}  // namespace
