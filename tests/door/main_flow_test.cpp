// The door's status-bar pages, the not-found screen and the closing screen, played
// against a scripted caller; and the door without a FOSSIL driver, as a real run.
#include <gtest/gtest.h>

#include <set>

#include "door/main_flow.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

class MainFlow : public consolescript::ScriptedSession {};

TEST_F(MainFlow, StatusPagesOfTheDoor) {
  kit::DoorSession& s = kit::Session();
  s.UserName = "John Smith";
  s.SecurityLevel = 65535;
  s.TimeLeft = 42;
  s.AnsiGraphics = true;
  kit::StatusLines[1][0] = "BBS Name:   kit's page 2";
  door::FillStatusLines();
  EXPECT_EQ(kit::StatusLines[1][0], "Name : John Smith");
  // A five-digit security level makes the line 79 characters: the bar keeps 78.
  EXPECT_EQ(kit::StatusLines[1][1],
            "Security : 65535    Time : 42      [ANSI]                           [F9 = Help");
  EXPECT_EQ(kit::StatusLines[7][0], "                           KIVO(tm) Dozadodar Uradivi");
  EXPECT_EQ(kit::StatusLines[8][0],
            "F1 - F3 General User Info     F8 = Program Info        F9 = StatusBar Help ");
  EXPECT_EQ(kit::StatusLines[8][1],
            "                                                      F10 = Turn Off StatusBar");

  s.AnsiGraphics = false;
  s.SecurityLevel = 10;
  s.TimeLeft = -3;
  door::FillStatusLines();
  EXPECT_EQ(kit::StatusLines[1][1],
            "Security : 10    Time : -3      [ASCII]                          [F9 = Help]");
}

TEST_F(MainFlow, NotFoundScreenWaitsForAKey) {
  kit::Session().BbsName = "DEMO BBS";
  Caller("x");
  door::UserNotFound();
  const std::string& sent = SentText();
  for (const char* text :
       {"User Not Found!", "You were not found in the KIVO[tm] userfile.",
        "Dozadodar Uradivi is dependant upon this account.",
        "Please enter KIVO[tm] and create an account.", "Press any key to return to DEMO BBS"}) {
    EXPECT_NE(sent.find(text), std::string::npos) << text;
  }
  // Five blank lines come first; the prompt erases itself afterwards.
  EXPECT_EQ(sent.substr(0, 15), " \r\n \r\n \r\n \r\n \r\n");
  EXPECT_EQ(sent.substr(sent.size() - 3), "\b \b");
}

TEST_F(MainFlow, ClosingMarksUseColoursOneToFourteenAndTakeFiveSeconds) {
  kit::Session().AnsiGraphics = true;
  kit::Session().BbsName = "DEMO BBS";
  const uint64_t start = NowMs();
  EXPECT_EQ(consolescript::EndCode([] { door::ClosingScreen(); }), 0);
  EXPECT_GE(NowMs() - start, 5000u);
  const std::string& sent = SentText();
  EXPECT_NE(sent.find("KIVO Dozadodar Uradivi by PLUVEX! Tramwick"), std::string::npos);
  EXPECT_NE(sent.find("Returning you to DEMO BBS"), std::string::npos);
  // Each mark is a colour sequence, a space and character 254.
  int marks = 0;
  for (std::size_t at = sent.find(" \xFE"); at != std::string::npos;
       at = sent.find(" \xFE", at + 1)) {
    ++marks;
    const std::size_t esc = sent.rfind('\x1b', at);
    ASSERT_NE(esc, std::string::npos);
    const std::string sequence = sent.substr(esc, at - esc);
    // Black (30 without bold) and white (37 with bold) never appear.
    EXPECT_NE(sequence, "\x1b[0;0;30;40m");
    EXPECT_NE(sequence, "\x1b[0;1;37;40m");
  }
  EXPECT_EQ(marks, 5);
}

TEST(DoorRun, WithoutAFossilDriverTheDoorWarnsLocallyAndEndsWithZero) {
  fixture::DoorDir dir;
  fixture::Dorinfo remote;
  remote.port = "COM2";
  dir.WriteDorinfo(remote);
  dir.WriteExitInfo({});
  dir.WriteUsers({{"John Smith", 0}});
  const std::string before = dir.ReadFile("users.dat");
  // No line is bound to COM2, so no driver answers there.
  const auto result =
      fixture::Run("ansdoor", {dir.path()}, dir.path(),
                   {{"VDOS_CONSOLE", "none"}, {"VDOS_COM1", "none"}, {"VDOS_CLOCK", "skip"}});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");  // the caller's side saw nothing
  EXPECT_NE(result.err.find("WARNING!   Fossil not detected!\n - Terminate - Normal termination"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(dir.ReadFile("users.dat"), before);
}

}  // namespace
