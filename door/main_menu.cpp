// The menu screen and its five choices. The record is always written before the
// mailbox directory is made or removed.
#include "door/main_menu.h"

#include "door/menu_procedures.h"
#include "door/texts.h"
#include "door/user_lookup.h"
#include "kit/colours.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "platform/console/publish.h"
#include "platform/dos/dos.h"
#include "userfile/mailbox.h"

namespace door {

namespace {

using namespace kit::colour;
constexpr char kEnterPrompt[] = " - Please Press ENTER to continue - ";

struct MenuItem {
  const char* key;
  const char* label;
};
constexpr MenuItem kMenuItems[] = {{"1", "Activate Vacation Mail"},
                                   {"2", "Deactivate Vacation Mail"},
                                   {"3", "Download Vacation Mail"},
                                   {"4", "Quit"}};

void DrawMenu() {
  kit::ClearScreen();
  CentreOnBackground("KIVO[tm] Dozadodar Uradivi - Main Menu", kWhite, kBlue);
  BlankLine();
  ShowText("                     Your Dozadodar Uradivi is: ", kLightCyan);
  // A flag byte other than 0 and 1 reads as on, as it does for the download and the tools.
  ShowLine(Caller().Record.VacationMail() != 0 ? "ON" : "OFF", kYellow);
  BlankLines(5);
  for (const MenuItem& item : kMenuItems) {
    ShowText("               [", kWhite);
    ShowText(item.key, kYellow);
    ShowText("]   ", kWhite);
    ShowLine(item.label, kLightCyan);
  }
  BlankLines(2);
  ShowText("               [", kWhite);
  ShowText("?", kLightRed);
  ShowText("]   ", kWhite);
  ShowLine("What is KIVO: Dozadodar Uradivi?", kYellow);
  BlankLines(3);
  CentreText("Enter your Choice - ", kLightGreen);
}

void Activate() {
  CallerState& caller = Caller();
  if (caller.Record.VacationMail() == 1) {
    kit::ClearScreen();
    BlankLines(5);
    CentreLine("Vacation Mail is already turned on!", kLightRed);
    BlankLine();
    kit::PressKeyPrompt(kEnterPrompt, kWhite);
    return;
  }
  caller.Record.SetVacationMail(1);
  caller.Record.SetDoorActivated(1);
  SaveUser();
  // An existing directory is what the caller wants anyway.
  platform::dos::MakeDirectory(CallerMailbox());
}

void Deactivate() {
  CallerState& caller = Caller();
  if (userfile::HasFiles(CallerMailbox() + "\\*.*")) {
    kit::ClearScreen();
    BlankLines(5);
    CentreLine("Packets are in your directory!", kLightRed);
    BlankLine();
    CentreLine("Please download them before deactivating Vacation Mail", kYellow);
    BlankLine();
    kit::PressKeyPrompt(kEnterPrompt, kWhite);
    return;
  }
  caller.Record.SetVacationMail(0);
  SaveUser();
  // A directory that is absent, or still holds sub-directories or hidden files, stays
  // as it is; the menu goes on.
  platform::dos::RemoveDirectory(CallerMailbox());
}

void Help() {
  kit::ClearScreen();
  ShowFile(kWhite, 0, 0, "answer.hlp", "");
  kit::PressKeyPrompt(kEnterPrompt, kYellow);
}
}  // namespace

void MainMenu() {
  while (true) {
    platform::console::SetActivity(platform::console::Activity::kMenu);
    DrawMenu();
    switch (kit::GetKey()) {
      case '1':
        Activate();
        break;
      case '2':
        Deactivate();
        break;
      case '3':
        if (Caller().Record.VacationMail() != 0) {
          platform::console::SetActivity(platform::console::Activity::kDownloadList);
          DownloadPackets();
        }
        break;
      case '4':
        BlankLines(3);
        return;
      case '?':
        platform::console::SetActivity(platform::console::Activity::kHelp);
        Help();
        break;
      default:
        break;
    }
  }
}

}  // namespace door
