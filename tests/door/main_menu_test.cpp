// The main menu's state table, played by a caller on the line against a real door
// directory: what each choice writes to users.dat and does to the mailbox directory.
#include <gtest/gtest.h>

#include "door/extensions.h"
#include "door/main_menu.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "support/fixture.h"
#include "support/run.h"
#include "userfile/user_record.h"

namespace {

enum class Mailbox { kAbsent, kEmpty, kPacket };

struct MenuCase {
  const char* name;
  uint8_t vacationMail;
  uint8_t doorActivated;
  Mailbox mailbox;
  const char* keys;  // what the caller types; always ends with the "4" that leaves
  uint8_t wantVacationMail;
  uint8_t wantDoorActivated;
  bool wantMailbox;
  const char* wantText;  // a text the caller must have been shown ("" for none)
  int wantDownloads;
};

const MenuCase kCases[] = {
    {"ActivateWhileOff", 0, 0, Mailbox::kAbsent, "14", 1, 1, true, "ON", 0},
    {"ActivateWhileOn", 1, 1, Mailbox::kEmpty, "1\r4", 1, 1, true,
     "Vacation Mail is already turned on!", 0},
    {"DeactivateWithPacketsWaiting", 1, 1, Mailbox::kPacket, "2x4", 1, 1, true,
     "Please download them before deactivating Vacation Mail", 0},
    {"DeactivateEmpty", 1, 1, Mailbox::kEmpty, "24", 0, 1, false, "OFF", 0},
    {"DeactivateWhileOffWithoutMailbox", 0, 0, Mailbox::kAbsent, "24", 0, 0, false, "OFF", 0},
    {"ActivateThenDeactivateKeepsDoorActivated", 0, 0, Mailbox::kAbsent, "124", 0, 1, false, "", 0},
    {"DownloadWhileOffDoesNothing", 0, 0, Mailbox::kAbsent, "34", 0, 0, false, "", 0},
    {"DownloadWhileOn", 1, 1, Mailbox::kPacket, "34", 1, 1, true, "", 1},
    {"OtherKeysOnlyRedraw", 0, 0, Mailbox::kAbsent, "qQ5\r4", 0, 0, false, "Enter your Choice - ",
     0},
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

int downloads = 0;
void CountDownload() {
  ++downloads;
}

class MainMenuTable : public consolescript::ScriptedSession,
                      public ::testing::WithParamInterface<MenuCase> {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    kit::Session().UserName = "John Smith";
    door::ResetCaller();
    downloads = 0;
    savedDownload_ = door::DownloadPackets;
    door::DownloadPackets = CountDownload;
  }
  void TearDown() override {
    door::DownloadPackets = savedDownload_;
    door::Caller().Users.Close();
    ScriptedSession::TearDown();
  }

  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
  door::DownloadProcedure savedDownload_ = nullptr;
};

TEST_P(MainMenuTable, Choice) {
  const MenuCase& c = GetParam();
  dir.WriteUsers({{"Someone Else", 0, 0}, {"John Smith", c.vacationMail, c.doorActivated}});
  if (c.mailbox != Mailbox::kAbsent) {
    dir.MakeMailbox(2, c.mailbox == Mailbox::kPacket ? std::vector<fixture::Packet>{{"PKT.SU1"}}
                                                     : std::vector<fixture::Packet>{});
  }
  const std::string before = dir.ReadFile("users.dat");
  door::FindUser();
  ASSERT_TRUE(door::Caller().UserFound);
  Caller(c.keys);
  door::MainMenu();
  door::CloseUsers();

  const std::string after = dir.ReadFile("users.dat");
  ASSERT_EQ(after.size(), before.size());
  const std::size_t base = userfile::kRecordSize;
  EXPECT_EQ(after[base + userfile::kVacationMailOffset], c.wantVacationMail);
  EXPECT_EQ(after[base + userfile::kDoorActivatedOffset], c.wantDoorActivated);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == base + userfile::kVacationMailOffset || i == base + userfile::kDoorActivatedOffset)
      continue;
    if (after[i] != before[i]) FAIL() << "byte " << i << " changed";
  }
  EXPECT_EQ(dir.Exists("answ0002"), c.wantMailbox);
  EXPECT_NE(SentText().find(c.wantText), std::string::npos) << c.wantText;
  EXPECT_EQ(downloads, c.wantDownloads);
  // "4" leaves with three blank lines after the last prompt.
  const std::string leaving = "Enter your Choice -  \r\n \r\n \r\n";
  ASSERT_GE(SentText().size(), leaving.size());
  EXPECT_EQ(SentText().substr(SentText().size() - leaving.size()), leaving);
}

INSTANTIATE_TEST_SUITE_P(States, MainMenuTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class MainMenuScreen : public MainMenuTable {};

TEST_F(MainMenuScreen, HelpShowsTheHelpFileThenWaitsForAKey) {
  dir.WriteUsers({{"John Smith", 0, 0}});
  static int shown = 0;
  static std::string shownName;
  shown = 0;
  const door::ShowFileProcedure saved = door::ShowFile;
  door::ShowFile = [](uint8_t colour, uint8_t pause, uint8_t prompt, std::string_view name,
                      std::string_view directory) {
    ++shown;
    shownName = std::string(name) + "|" + std::string(directory) + "|" + std::to_string(colour) +
                std::to_string(pause) + std::to_string(prompt);
  };
  door::FindUser();
  Caller("?\r4");
  door::MainMenu();
  door::ShowFile = saved;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(shownName, "answer.hlp||1500");
  EXPECT_NE(SentText().find(" - Please Press ENTER to continue - "), std::string::npos);
}

TEST_F(MainMenuScreen, TheMenuAsTheCallerSeesIt) {
  dir.WriteUsers({{"John Smith", 1, 1}});
  door::FindUser();
  Caller("4");
  door::MainMenu();
  for (const char* text :
       {"KIVO[tm] Dozadodar Uradivi - Main Menu",
        "                     Your Dozadodar Uradivi is: ", "               [",
        "Activate Vacation Mail", "Deactivate Vacation Mail", "Download Vacation Mail", "Quit",
        "What is KIVO: Dozadodar Uradivi?", "Enter your Choice - "}) {
    EXPECT_NE(SentText().find(text), std::string::npos) << text;
  }
}

}  // namespace
