// The sysop information screen: what the kit understood about the call, drawn straight
// into video memory in a double-line box, shown for a moment and cleared again.
#include "kit/sysop_info.h"

#include <array>
#include <string>
#include <string_view>

#include "kit/colours.h"
#include "kit/session.h"
#include "kit/text_ops.h"
#include "kit/video.h"
#include "kit/windows.h"
#include "platform/console/console.h"

namespace kit {
namespace {

using namespace kit::colour;

// Lays the session record out in two columns of labels and values. A label and its value are
// paired by position alone: entry i of a left table stands on row 4 + i, so an item added or moved
// in one list needs the same change in the other. The right column differs in its first row, where
// the BBS type is chosen from the mode flags and the value list starts one row lower.
constexpr uint8_t kFirstItemRow = 4;
constexpr uint8_t kLeftLabelColumn = 3;
constexpr uint8_t kLeftValueColumn = 13;
constexpr uint8_t kRightLabelColumn = 42;
constexpr uint8_t kRightValueColumn = 54;

constexpr uint32_t kShowMs = 500;
constexpr uint32_t kDebugExtraMs = 3000;

constexpr std::array<std::string_view, 9> kLeftLabels = {
    "User:",    "Location:", "Baud:",    "Security:", "Time:",
    "A-Flags:", "B-Flags:",  "C-Flags:", "D-Flags:"};
constexpr std::array<std::string_view, 9> kRightLabels = {
    "BBS Type:",  "Buffers:",    "Sysop Keys:", "User Keys:", "Local Mode:",
    "Exit Path:", "Start Time:", "Start Date:", "Node:"};

// The line speed: the baud text up to its first blank, at most 6 characters.
std::string BaudDigits(std::string_view baudText) {
  // "2400 BPS" gives "2400"; a text without a blank gives an empty result. Six characters are
  // enough for 115200.
  const auto blank = baudText.find(' ');
  if (blank == std::string_view::npos) return {};
  return LeftText(baudText.substr(0, blank), 6);
}

std::string_view OnOff(bool on) {
  return on ? "ON" : "OFF";
}

// Writes one text per row downwards from row 4; nine texts end on row 12, inside the box that
// closes on row 14.
void WriteColumn(uint8_t column, uint8_t attribute, const auto& texts) {
  uint8_t row = kFirstItemRow;
  for (const auto& text : texts) VideoWrite(column, row++, attribute, text);
}

}  // namespace

// Does not test ShowSysopInfo, holds the program up while the box is shown and leaves the local
// screen empty, as the former contents are not saved.
void ShowSysopInfoScreen() {
  const DoorSession& session = Session();
  platform::console::ClearScreen();
  ExplodeBox(1, 2, 79, 14, kWhite, kBlack, 2);

  const uint8_t white = MakeAttr(kWhite, kBlack);
  const uint8_t yellow = MakeAttr(kYellow, kBlack);
  const uint8_t green = MakeAttr(kGreen, kBlack);
  // The two code page 437 bytes are double-line junctions that join the title to the frame. The
  // title's 12 characters fill columns 6 to 17, so a title of another length moves the piece at
  // column 18.
  VideoWrite(5, 2, white, "\xB9");
  VideoWrite(6, 2, MakeAttr(kLightRed, kBlack), " Brovek 4.1 ");
  VideoWrite(18, 2, white, "\xCC");

  WriteColumn(kLeftLabelColumn, yellow, kLeftLabels);
  // Owning strings, because the number and baud texts are temporaries that must last until
  // WriteColumn has run.
  const std::array<std::string, 9> leftValues = {
      session.UserName.str(),           session.Location.str(),
      BaudDigits(session.BaudText),     std::to_string(session.SecurityLevel),
      std::to_string(session.TimeLeft), session.FlagsText[0].str(),
      session.FlagsText[1].str(),       session.FlagsText[2].str(),
      session.FlagsText[3].str()};
  WriteColumn(kLeftValueColumn, green, leftValues);

  WriteColumn(kRightLabelColumn, yellow, kRightLabels);
  // Each BBS type is written over the one before it.
  constexpr uint8_t bbsTypeRow = kFirstItemRow;
  // With several flags set the last one tested stays in front; with none of these four set, no
  // type is written.
  if (session.Ra200Mode) VideoWrite(kRightValueColumn, bbsTypeRow, green, "RemoteAccess V2.00");
  if (session.Ra110Mode) VideoWrite(kRightValueColumn, bbsTypeRow, green, "RemoteAccess V1.10");
  if (session.Qbbs275Mode) VideoWrite(kRightValueColumn, bbsTypeRow, green, "QuickBBS V2.75");
  if (session.Qbbs276Mode) VideoWrite(kRightValueColumn, bbsTypeRow, green, "QuickBBS V2.76");
  // Views are enough here: they point into the session record or at literals, which outlive the
  // loop. The node shown is DorinfoNode, not NodeText.
  const std::array<std::string_view, 8> rightValues = {
      OnOff(session.OutBuffOn), OnOff(session.SysopKeys), OnOff(session.UserKeys),
      OnOff(session.LocalMode), session.ExitPath,         session.StartTime,
      session.StartDate,        session.DorinfoNode};
  // Row 4 belongs to the BBS type, so the eight values take rows 5 to 12 beside the remaining
  // labels.
  uint8_t row = kFirstItemRow + 1;
  for (std::string_view text : rightValues) VideoWrite(kRightValueColumn, row++, green, text);

  platform::console::Delay(kShowMs);
  // Debug mode lengthens the display from 500 to 3500 ms.
  if (session.DebugMode) platform::console::Delay(kDebugExtraMs);
  platform::console::ClearScreen();
}

}  // namespace kit
