// Start-up order of the door, its status-bar pages and its two closing screens.
#include "door/main_flow.h"

#include <random>

#include "door/door_state.h"
#include "door/main_menu.h"
#include "door/texts.h"
#include "door/trapexit.h"
#include "door/user_lookup.h"
#include "kit/colours.h"
#include "kit/dropfile.h"
#include "kit/dropfile_choice.h"
#include "kit/exit.h"
#include "kit/fossil.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/termination.h"
#include "platform/base/diagnostics.h"
#include "platform/console/console.h"
#include "platform/console/publish.h"
#include "platform/dos/dos.h"

namespace door {

namespace {

using namespace kit::colour;
// 0xFE is above 127, so the cast is needed where char is signed; in code page 437 it is the small
// filled square.
constexpr char kSmallSquare = static_cast<char>(0xFE);

// The generator lives in the door's state, so the seed set at start-up is the one the closing
// screen draws its colours from.
std::minstd_rand& Random() {
  return TheDoor().random;
}

void SeedFromTimeOfDay() {
  const platform::DosTime now = platform::dos::GetTime();
  // Hundredths of a second since midnight plus 1: 01:00:00.00 gives 360001 and the last moment of
  // the day 8640000. The 1 keeps the seed from being 0, which this generator would replace by 1.
  Random().seed(1u + ((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths);
}

LocalAudience HostAudience() {
  LocalAudience audience;
  audience.screenShown = platform::console::ScreenShown();
  audience.inputTerminal = platform::console::StandardInputIsTerminal();
  audience.consolePublished = platform::console::ConsolePublished();
  return audience;
}

// Handed to PublishConsole as a function, so name and time left are read from the session at the
// time of each call, not frozen at start-up.
platform::console::PublishedStatus WatchedStatus() {
  const kit::DoorSession& session = kit::Session();
  return {session.UserName.str(), session.TimeLeft};
}

int NodeNumber(const kit::DoorSession& session) {
  int node = 0;
  for (char c : session.NodeText.str()) {
    // Characters other than digits are skipped, not treated as an end: "1-2" gives 12, and a text
    // without digits gives 0.
    if (c >= '0' && c <= '9') node = node * 10 + (c - '0');
  }
  return node;
}

// Shared by two ends in DoorMain: local mode with nobody to serve, and no FOSSIL driver. Both show
// the same warning and halt with the normal end code.
[[noreturn]] void EndAsWithoutFossil() {
  platform::console::WriteStandardLine("\aWARNING!   Fossil not detected!");
  kit::Halt(kit::kNormalEnd);
}

}  // namespace

// One kind of audience is enough to keep the door running; all three must be missing.
bool ServesNoOne(const LocalAudience& audience) {
  return !audience.screenShown && !audience.inputTerminal && !audience.consolePublished;
}

std::string NoOneToServeText(const kit::DoorSession& session) {
  std::string source;
  if (session.UseDoor32Sys) {
    source = "DOOR32.SYS says local mode (comm type 0 on line 1)";
  } else if (session.UseDoorSys) {
    source = "DOOR.SYS says local mode (port COM0)";
  } else {
    // ForceDorinfo1 wins over DorinfoNode; otherwise a node text of "3" names DORINFO3.DEF.
    const std::string name = session.ForceDorinfo1 ? std::string("DORINFO1.DEF")
                                                   : "DORINFO" + session.DorinfoNode.str() + ".DEF";
    source = name + " says local mode (COM0 on line 4)";
  }
  return source +
         ", and nobody can see the local screen (no VDOS_CONSOLE terminal, standard input is "
         "not a terminal): ending; for a caller, set VDOS_COM1 (or /COM1= after the drop "
         "directory) to the caller's line";
}

void DoorMain(const std::string& dropDir) {
  ResetDoor();
  kit::DoorSession& session = kit::Session();
  // Hooked in before the first step below that can end the program, so the early ends have it in
  // place too.
  kit::ExitChain().ExitHook = Trapexit;
  // Beyond DORINFO1.DEF the door takes what a Linux BBS writes: DORINFO<n>.DEF, DOOR32.SYS
  // or DOOR.SYS.
  const std::string nodeDigits = kit::ChooseDropFile(dropDir);
  // The node number, the local-mode test and the status lines below all read the session, so the
  // drop file has to be taken in first.
  kit::GetDorinfo(nodeDigits, dropDir);
  // Must come before the audience test: a published console counts as an audience, and tested
  // earlier it would not be seen.
  platform::console::PublishConsole(NodeNumber(session), WatchedStatus);
  if (session.LocalMode && ServesNoOne(HostAudience())) {
    platform::Tell(NoOneToServeText(session));
    EndAsWithoutFossil();
  }
  if (!kit::FossilPresent()) EndAsWithoutFossil();
  platform::console::WriteStandardLine("Fossil Detected");
  kit::SetColour(0, 7, 0);
  session.ProgramName = kProgramName;
  session.StatusBarOn = true;
  SeedFromTimeOfDay();
  // Cleared before the search, so that no earlier value can open the menu.
  Caller().UserFound = false;
  FillStatusLines();
  FindUser();
  if (Caller().UserFound) {
    MainMenu();
  } else {
    UserNotFound();
  }
  // Reached from the menu and from the not-found screen alike, and placed before ClosingScreen
  // because that call does not return.
  CloseUsers();
  ClosingScreen();
}

void FillStatusLines() {
  const kit::DoorSession& session = kit::Session();
  auto& lines = kit::StatusBar().StatusLines;
  lines[1][0] = "Name : " + session.UserName;
  // The time left is turned into text here, so the line holds the value at the moment of the call.
  // "[ANSI] " carries a trailing space to match the seven characters of "[ASCII]", which keeps the
  // F9 hint in the same column.
  lines[1][1] = "Security : " + std::to_string(session.SecurityLevel) +
                "    Time : " + LongText(session.TimeLeft) + "      " +
                (session.AnsiGraphics ? "[ANSI] " : "[ASCII]") +
                "                          [F9 = Help]";
  lines[7][0] = "                           KIVO(tm) Dozadodar Uradivi";
  lines[8][0] = "F1 - F3 General User Info     F8 = Program Info        F9 = StatusBar Help ";
  lines[8][1] = "                                                      F10 = Turn Off StatusBar";
}

// Returns once a key is pressed; DoorMain then closes the user file and shows the closing screen
// as after a normal visit.
void UserNotFound() {
  BlankLines(5);
  CentreBlink("User Not Found!", kLightRed, 1);
  BlankLines(3);
  CentreLine("You were not found in the KIVO[tm] userfile.", kLightGreen);
  CentreLine("Dozadodar Uradivi is dependant upon this account.", kLightGreen);
  BlankLine();
  CentreLine("Please enter KIVO[tm] and create an account.", kLightBlue);
  BlankLines(3);
  kit::PressKeyPrompt("Press any key to return to " + kit::Session().BbsName, kYellow);
}

void ClosingScreen() {
  platform::console::SetActivity(platform::console::Activity::kEnding);
  kit::ClearScreen();
  BlankLines(5);
  CentreLine("KIVO Dozadodar Uradivi by PLUVEX! Tramwick", kLightRed);
  BlankLine();
  CentreText("Returning you to " + kit::Session().BbsName, kLightCyan);
  // Both bounds are included: 1 to 14 leaves out black, which would be invisible here, and bright
  // white.
  std::uniform_int_distribution<int> colour(1, 14);
  for (int mark = 0; mark < 5; ++mark) {
    ShowText(std::string(" ") + kSmallSquare, static_cast<uint8_t>(colour(Random())));
    platform::console::Delay(1000);
  }
  BlankLine();
  kit::Halt(kit::kNormalEnd);
}

}  // namespace door
