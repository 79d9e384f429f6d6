// The menu's "?" against a real door directory: answer.hlp from the current directory
// reaches the caller through the kit's file display, then the ENTER prompt.
#include <gtest/gtest.h>

#include <string>

#include "door/door_screen.h"
#include "door/door_state.h"
#include "door/main_menu.h"
#include "door/menu_procedures.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "kit/file_display.h"
#include "kit/session.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

using namespace doorscreen;

class HelpChoice : public consolescript::ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    kit::Session().UserName = "John Smith";
    kit::Session().UserFirstName = "John";
    kit::Session().AnsiGraphics = true;
    kit::Session().StatusBarOn = true;
    door::ResetDoor();
    dir.WriteUsers({{"John Smith", 0, 0}});
    dir.WriteExitInfo({});
  }
  void TearDown() override {
    door::ResetDoor();
    ScriptedSession::TearDown();
  }

  // What the caller got from the help choice: after the menu, up to the next menu.
  std::string HelpScreen() {
    door::FindUser();
    fossil_.ClearSent();
    Caller("?\r4");
    door::MainMenu();
    door::CloseUsers();
    const std::string menu = MenuScreen("OFF");
    const std::string& sent = SentText();
    EXPECT_EQ(sent.rfind(menu, 0), 0u) << Visible(sent);
    const std::size_t end = sent.find(menu, menu.size());
    if (end == std::string::npos) return {};
    EXPECT_EQ(Visible(sent.substr(end)), Visible(menu + Blanks(3)));
    return sent.substr(menu.size(), end - menu.size());
  }

  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
};

constexpr char kEnterPrompt[] = " - Please Press ENTER to continue - ";

TEST_F(HelpChoice, ShowsAnswerHlpThenWaitsForEnter) {
  // The kit's display: in white, its codes replaced (ctrl-F W is the caller's first name).
  dir.WriteFile("answer.hlp", "Vacation mail keeps your packets.\r\nHello \x06W!\r\n");
  EXPECT_EQ(Visible(HelpScreen()),
            Visible(kClear + kWhite + "Vacation mail keeps your packets.\r\nHello John!\r\n" +
                    Prompt(kYellow, kEnterPrompt)));
}

TEST_F(HelpChoice, MissingHelpFileIsReportedAndTheMenuGoesOn) {
  EXPECT_EQ(Visible(HelpScreen()),
            Visible(kClear + "\x1b[0;0;34;40mShowFile Error: missing file: " +
                    Line("\x1b[0;0;35;40m", "ANSWER.HLP") + Prompt(kYellow, kEnterPrompt)));
}

}  // namespace
