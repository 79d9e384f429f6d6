// The menu's "?" against a real door directory: answer.hlp from the current directory
// reaches the caller through the kit's file display, then the ENTER prompt.
#include <gtest/gtest.h>

#include <string>

#include "door/extensions.h"
#include "door/main_menu.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "kit/file_display.h"
#include "kit/session.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

class HelpChoice : public consolescript::ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    kit::Session().UserName = "John Smith";
    kit::Session().UserFirstName = "John";
    door::ResetCaller();
    dir.WriteUsers({{"John Smith", 0, 0}});
    dir.WriteExitInfo({});
  }
  void TearDown() override {
    door::Caller().Users.Close();
    ScriptedSession::TearDown();
  }

  // What the caller got from the help choice: after the menu's prompt, up to the next
  // menu screen.
  std::string HelpScreen() {
    door::FindUser();
    Caller("?\r4");
    door::MainMenu();
    door::CloseUsers();
    const std::string& sent = SentText();
    const std::size_t start = sent.find("Enter your Choice - ");
    const std::size_t end = sent.find("KIVO[tm]", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return sent.substr(start, end - start);
  }

  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
};

TEST_F(HelpChoice, ShowsAnswerHlpThenWaitsForEnter) {
  EXPECT_EQ(door::ShowFile, &kit::ShowFile);
  dir.WriteFile("answer.hlp", "Vacation mail keeps your packets.\r\nHello \x06W!\r\n");
  const std::string screen = HelpScreen();
  const std::string help = "Vacation mail keeps your packets.\r\nHello John!\r\n";
  const std::size_t shown = screen.find(help);
  ASSERT_NE(shown, std::string::npos) << screen;
  EXPECT_NE(screen.find(" - Please Press ENTER to continue - ", shown + help.size()),
            std::string::npos);
}

TEST_F(HelpChoice, MissingHelpFileIsReportedAndTheMenuGoesOn) {
  const std::string screen = HelpScreen();
  const std::size_t shown = screen.find("ShowFile Error: missing file: ");
  ASSERT_NE(shown, std::string::npos) << screen;
  EXPECT_NE(screen.find("ANSWER.HLP", shown), std::string::npos);
  EXPECT_NE(screen.find(" - Please Press ENTER to continue - ", shown), std::string::npos);
}

}  // namespace
