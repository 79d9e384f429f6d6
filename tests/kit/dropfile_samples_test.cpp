// The drop files real Linux BBSes wrote (tests/data/dropfiles), read as they stand
// through the door's own choice: each file alone under the name the BBS gives it, and
// WWIV's whole directory of them, written at once on every run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dropfile_support.h"
#include "kit/dropfile.h"
#include "kit/dropfile_choice.h"
#include "kit/kit_state.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "platform/line/fossil_driver.h"

namespace {

using dropfiletest::ExitInfoRecord;
using dropfiletest::SampleFile;

// The kind of drop file that the choice is expected to settle on. The session has a flag for two
// of them only, so kDorinfo is recognised by both flags being false.
enum class Reader { kDorinfo, kDoor32Sys, kDoorSys };

// The rows fill this struct by position, so a field added or moved in the middle shifts the values
// after it. Rows that stop at timeLeft rely on the defaults of the last two fields: graphics on,
// no EXITINFO.BBS read.
struct SampleRow {
  const char* name;
  const char* bbs;
  // The two names differ where several samples of one BBS would share a name. "DOOR.SYS.none", for
  // example, is written to the directory as DOOR.SYS.
  std::vector<std::pair<std::string, std::string>> files;  // sample, name in the directory
  bool wholeExitInfo = false;                              // a record of the test's own beside
  // Only the first character is tested to see whether a switch was given, so this may be empty but
  // must not be null.
  const char* nodeSwitch = "";                             // /N's digits, if any
  Reader reader = Reader::kDorinfo;
  std::string userName;
  std::string nodeText;
  std::optional<int16_t> timeLeft;  // none where the file's unit is not minutes
  bool ansi = true;
  bool readExitInfo = false;
};

// Rows without a node switch expect node "001". The DORINFO2.DEF row passes "002", and the node
// number is what leads the choice to the file with a 2 in its name.
std::vector<SampleRow> Rows() {
  return {
      {"DOOR32.SYS for a native door with the socket",
       "synchronet",
       {{"DOOR32.SYS.socket", "DOOR32.SYS"}},
       false,
       "",
       Reader::kDoor32Sys,
       "Test Caller",
       "001",
       239},
      {"DOOR32.SYS for a door with intercepted I/O",
       "synchronet",
       {{"DOOR32.SYS.stdio", "DOOR32.SYS"}},
       false,
       "",
       Reader::kDoor32Sys,
       "Test Caller",
       "001",
       239},
      {"Synchronet's DOOR.SYS",
       "synchronet",
       {{"DOOR.SYS", "DOOR.SYS"}},
       false,
       "",
       Reader::kDoorSys,
       "Test Caller",
       "001",
       239},
      {"Synchronet's DORINFO1.DEF with its 903-byte EXITINFO.BBS",
       "synchronet",
       {{"DORINFO1.DEF", "DORINFO1.DEF"}, {"EXITINFO.BBS", "EXITINFO.BBS"}},
       false,
       "",
       Reader::kDorinfo,
       "Test Caller",
       "001",
       239},
      {"ENiGMA's door32.sys on a pseudo-terminal",
       "enigma",
       {{"door32.sys", "door32.sys"}},
       false,
       "",
       Reader::kDoor32Sys,
       "John Smith",
       "001",
       546},
      {"ENiGMA's DOOR.SYS",
       "enigma",
       {{"DOOR.SYS", "DOOR.SYS"}},
       false,
       "",
       Reader::kDoorSys,
       "John Smith",
       "001",
       256},
      {"ENiGMA's DORINFO1.DEF with an EXITINFO.BBS beside it",
       "enigma",
       {{"DORINFO1.DEF", "DORINFO1.DEF"}},
       true,
       "",
       Reader::kDorinfo,
       "John John",
       "001",
       546,
       true,
       true},
      {"ENiGMA's DORINFO2.DEF on node 2",
       "enigma",
       {{"DORINFO2.DEF", "DORINFO2.DEF"}},
       true,
       "002",
       Reader::kDorinfo,
       "Mary Mary",
       "002",
       546,
       true,
       true},
      {"WWIV's DOOR32.SYS (seconds on its minutes line)",
       "wwiv",
       {{"DOOR32.SYS", "DOOR32.SYS"}},
       false,
       "",
       Reader::kDoor32Sys,
       "John Doe",
       "001",
       std::nullopt},
      {"WWIV's DOOR.SYS of exec mode STDIO",
       "wwiv",
       {{"DOOR.SYS", "DOOR.SYS"}},
       false,
       "",
       Reader::kDoorSys,
       "John Doe",
       "001",
       253},
      {"WWIV's DOOR.SYS of exec mode none",
       "wwiv",
       {{"DOOR.SYS.none", "DOOR.SYS"}},
       false,
       "",
       Reader::kDoorSys,
       "John Doe",
       "001",
       253},
      {"WWIV's DORINFO1.DEF with an EXITINFO.BBS of the test's own",
       "wwiv",
       {{"DORINFO1.DEF", "DORINFO1.DEF"}},
       true,
       "",
       Reader::kDorinfo,
       "Sysop",
       "001",
       253,
       true,
       true},
      // As WWIV leaves them on every run: DORINFO1.DEF has no EXITINFO.BBS and gives way.
      {"WWIV's whole directory",
       "wwiv",
       {{"CHAIN.TXT", "CHAIN.TXT"},
        {"DOOR.SYS", "DOOR.SYS"},
        {"DOOR32.SYS", "DOOR32.SYS"},
        {"DORINFO1.DEF", "DORINFO1.DEF"}},
       false,
       "",
       Reader::kDoor32Sys,
       "John Doe",
       "001",
       std::nullopt},
  };
}

// Adds nothing to its base but a suite name of its own; the base keeps the FOSSIL ports unbound
// before and after each test.
class DropFileSamples : public dropfiletest::LineSessionTest {
 protected:
};

TEST_F(DropFileSamples, ReadAsTheyStand) {
  for (const SampleRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Each row gets a directory of its own. In a shared one, the files of earlier rows would still
    // be there and could win the choice.
    dropfiletest::TempDir drop;
    for (const auto& [sample, name] : row.files) drop.Write(name, SampleFile(row.bbs, sample));
    if (row.wholeExitInfo) {
      // The lowest bit of the first flag byte is the first place of the flags text, so 0x01 is
      // expected back as "X-------". The zero screen length goes with the 24 lines checked at the
      // end of the loop.
      const uint8_t flags[4] = {0x01, 0, 0, 0};
      drop.Write("EXITINFO.BBS", ExitInfoRecord(flags, 0));
    }
    // The reset comes before the settings below, which it would otherwise undo. ProgramDir is then
    // pointed at the log directory again, as SetUp did for the first row.
    kit::ResetKit();
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    if (*row.nodeSwitch != '\0') {
      // A node given by the switch needs both the text and the mark that it came from there.
      kit::Session().NodeText = row.nodeSwitch;
      kit::Session().NodeFromSwitch = true;
    }
    // The fixture resets the driver only at the start and end of the test, so it is done here
    // between rows.
    platform::fossil::Reset();
    dropfiletest::ToldMessages told;
    ASSERT_EQ(Ends([&] {
                // The choice has to come first: it sets the flags that tell GetDorinfo which kind
                // of file to read, and returns the digits for the file name. Both calls run inside
                // Ends because either one ending the program should fail the row.
                const std::string digits = kit::ChooseDropFile(drop.Dos());
                kit::GetDorinfo(digits, drop.Dos());
              }),
              std::nullopt);
    const kit::DoorSession& s = kit::Session();
    EXPECT_EQ(s.UseDoor32Sys, row.reader == Reader::kDoor32Sys);
    EXPECT_EQ(s.UseDoorSys, row.reader == Reader::kDoorSys);
    EXPECT_EQ(s.UserName, row.userName);
    EXPECT_EQ(s.NodeText, row.nodeText);
    // A row without minutes skips only this comparison; the name, node and flags of that file are
    // still checked.
    if (row.timeLeft) {
      EXPECT_EQ(s.TimeLeft, *row.timeLeft);
    }
    EXPECT_EQ(s.AnsiGraphics, row.ansi);
    EXPECT_EQ(s.ReadExitInfo, row.readExitInfo);
    // When no EXITINFO.BBS was read, the flags text stays empty instead of showing eight dashes.
    EXPECT_EQ(s.FlagsText[0], row.readExitInfo ? "X-------" : "");
    // Holds for every row, whether a record with length 0 was read or there was no record at all.
    EXPECT_EQ(s.ScreenLength, 24);
  }
}

// The DORINFO1.DEF is still used although the record beside it is too short: the fields below come
// from it, and the sysop gets one message about the record.
TEST_F(DropFileSamples, SynchronetsShortExitInfoIsNamedAndLeftAside) {
  dir_.Write("DORINFO1.DEF", SampleFile("synchronet", "DORINFO1.DEF"));
  dir_.Write("EXITINFO.BBS", SampleFile("synchronet", "EXITINFO.BBS"));
  dropfiletest::ToldMessages told;
  ASSERT_EQ(Ends([&] { kit::GetDorinfo(kit::ChooseDropFile(dir_.Dos()), dir_.Dos()); }),
            std::nullopt);
  const kit::DoorSession& s = kit::Session();
  EXPECT_EQ(s.BbsName, "MY BBS");
  EXPECT_EQ(s.SysopName, "Sysop");
  EXPECT_EQ(s.Location, "SPRINGFIELD");
  EXPECT_EQ(s.SecurityLevel, 50);
  // Port 0 is the first port, counted from 0, and does not make the session local by itself;
  // LocalMode is checked separately for that reason.
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_FALSE(s.LocalMode);
  // Comparing the full list proves that this is the only message. It gives the host path, not the
  // DOS one.
  EXPECT_EQ(told.All(), std::vector<std::string>{"EXITINFO.BBS in " + dir_.Host() +
                                                 " is 903 bytes, shorter than a record of "
                                                 "2363: going on without it"});
}

TEST_F(DropFileSamples, WwivsWholeDirectoryNamesTheDorinfoPassedOver) {
  // The same four files as in the whole-directory row above, written here to check what is
  // reported about the choice rather than the fields read.
  for (const char* name : {"CHAIN.TXT", "DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF"}) {
    dir_.Write(name, SampleFile("wwiv", name));
  }
  // The debug log is checked below as well as the sysop's messages, so debug mode has to be on
  // before the choice is made.
  kit::Session().DebugMode = true;
  dropfiletest::ToldMessages told;
  ASSERT_EQ(Ends([&] { kit::GetDorinfo(kit::ChooseDropFile(dir_.Dos()), dir_.Dos()); }),
            std::nullopt);
  // Count looks for the text anywhere in a message; the expected 1 also rules out the same notice
  // being given twice.
  EXPECT_EQ(told.Count("DORINFO1.DEF in " + dir_.Host() +
                       " passed over for DOOR32.SYS: no EXITINFO.BBS beside it"),
            1u)
      << ::testing::PrintToString(told.All());
  const auto messages = DebugMessages();
  // Unlike Count, this needs a log entry equal to the whole text. The log names the directory by
  // its DOS path with a closing backslash, while the sysop's message uses the host path.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Drop file: DOOR32.SYS in " + dir_.Dos() +
                          "\\ (DORINFO1.DEF passed over), no EXITINFO.BBS beside it"),
            messages.end())
      << ::testing::PrintToString(messages);
}

}  // namespace
