// DownloadPackets and its two ways of sending: the caller's protocol through an external
// transfer program, or the local-mode copy. PacketTable holds the listed packets; a
// struck entry is empty.
#include <string>
#include <vector>

#include "door/download.h"
#include "door/texts.h"
#include "door/user_lookup.h"
#include "kit/colours.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "kit/session.h"
#include "kit/text_ops.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"

namespace door::packets {

namespace {

using namespace kit::colour;
namespace dos = platform::dos;

constexpr char kKeyPrompt[] = " - Please Press a Key - ";

struct ColouredText {
  const char* text;
  uint8_t colour;
};
constexpr ColouredText kChoicePrompt[] = {{"                         [", kWhite},
                                          {"D", kYellow},
                                          {"]", kWhite},
                                          {"ownload, ", kLightGreen},
                                          {"[", kWhite},
                                          {"R", kYellow},
                                          {"]", kWhite},
                                          {"emove or ", kLightGreen},
                                          {"[", kWhite},
                                          {"Q", kYellow},
                                          {"]", kWhite},
                                          {"uit : ", kLightGreen}};
constexpr char kProtocols[] = {'X', 'Y', 'Z'};

char Upper(uint8_t key) {
  return kit::UpCaseChar(static_cast<char>(key));
}

// Lists the mailbox into PacketTable. A mailbox of more than 25 files lists its first
// 25 (in DOS order); the rest wait for a later download.
void ListPackets(DownloadState& state) {
  platform::DosFindData dta;
  uint16_t found = dos::FindFirst(CallerMailbox() + "\\*.*", platform::attr::kArchive, dta);
  while (found == platform::kDosOk && state.Count < static_cast<int>(kPacketTableSize)) {
    state.PacketTable[static_cast<std::size_t>(state.Count)] = dta.name;
    ++state.Count;
    const uint32_t stamp = static_cast<uint32_t>(dta.date) << 16 | dta.time;
    ShowLine(" [" + LongText(state.Count) + "]     " + dta.name + "     " + FileTimeText(stamp) +
                 "     " + LongText(static_cast<int32_t>(dta.size)),
             kWhite);
    found = dos::FindNext(dta);
  }
}

void ShowChoicePrompt() {
  for (const ColouredText& part : kChoicePrompt) ShowText(part.text, part.colour);
}

// A number outside 1-25 (empty, 0, negative, 26-99, not a number) strikes nothing.
void StrikePacket(DownloadState& state) {
  ShowText("Which do you want to remove? - ", kWhite);
  const int n = TextToInt(kit::InputLine("", 0, 2));
  if (n >= 1 && n <= static_cast<int>(kPacketTableSize)) {
    state.PacketTable[static_cast<std::size_t>(n - 1)].clear();
  }
}

// The D / R / Q loop; true when the caller chose to download.
bool AskForDownload(DownloadState& state) {
  BlankLines(2);
  while (true) {
    ShowChoicePrompt();
    const char key = Upper(kit::GetKey());
    BlankLine();
    if (key == 'D') return true;
    if (key == 'Q') return false;
    if (key == 'R') StrikePacket(state);
  }
}

int ConfigLineOf(char protocol) {
  return protocol == 'X' ? 3 : protocol == 'Y' ? 4 : 5;
}

const char* CommandNameOf(char protocol) {
  return protocol == 'X' ? "Xmodem command" : protocol == 'Y' ? "Ymodem command" : "Zmodem command";
}

const std::string& CommandFor(char protocol) {
  const userfile::AnswerConfig& config = Caller().Config;
  if (protocol == 'X') return config.XmodemCommand;
  if (protocol == 'Y') return config.YmodemCommand;
  return config.ZmodemCommand;
}

bool IsProtocol(char key) {
  return key == 'X' || key == 'Y' || key == 'Z';
}

}  // namespace

void DownloadPackets() {
  DownloadState& state = Download();
  state = DownloadState{};
  // While another node sends, the caller's screen stays as it is. Without the lock the
  // list could be another node's: nothing is written or sent then.
  TransferLock lock;
  const bool locked = lock.Take();
  kit::ClearScreen();

  TransferListWriter list;
  if (locked) list.Create();
  BlankLines(3);
  CentreOnBackground("Packets for you available for download", kWhite, kBlue);
  BlankLines(3);
  ListPackets(state);

  if (state.Count == 0) {
    list.Close();
    BlankLine();
    CentreLine("Sorry, you have no packets waiting!", kLightRed);
    BlankLine();
    kit::PressKeyPrompt(kKeyPrompt, kYellow);
    return;
  }
  if (!AskForDownload(state)) {
    list.Close();
    return;
  }

  for (int n = 0; n < state.Count; ++n) {
    const auto& entry = state.PacketTable[static_cast<std::size_t>(n)];
    if (!entry.empty()) list.WriteLine(TransferLine(entry));
  }
  // A list that could not be written whole may name other packets than the caller's
  // choice (an older answer.bew, or a part of this one): nothing is sent from it.
  if (list.Close()) {
    if (kit::Session().LocalMode) {
      CopyPackets();
    } else {
      ChooseProtocol();
    }
  }

  if (state.TransferOk) {
    CentreOnBackground("Transfer successful!  Please wait a moment...", kYellow, kBlue);
    DeleteListedPackets();
    lock.Release();
    if (state.LogOffWhenDone) kit::HangUp();
  } else {
    CentreOnBackground("Transfer Failed!", kLightRed, kBlue);
  }
  BlankLine();
  kit::PressKeyPrompt(kKeyPrompt, kYellow);
}

void ChooseProtocol() {
  DownloadState& state = Download();
  kit::ClearScreen();
  char key = Upper(Caller().Record.ProtocolLetter());
  while (!IsProtocol(key)) {
    BlankLine();
    CentreLine("Please choose a protocol", kLightCyan);
    BlankLine();
    for (const char protocol : kProtocols) {
      ShowText("                [", kWhite);
      ShowText(std::string(1, protocol), kYellow);
      ShowText("]", kWhite);
      ShowLine("modem", kLightGreen);
    }
    BlankLine();
    key = Upper(kit::GetKey());
  }
  state.LogOffWhenDone = kit::AskYesNo("Log off when done? ", kLightCyan) == 'Y';
  const std::string command = ExpandCommand(CommandFor(key));
  TellUnworkableCommand(ConfigLineOf(key), CommandNameOf(key), command);
  RunShellCommand(command);
  // The transfer program's last frames may come after it ended: they are not keys.
  kit::DiscardLineUntilQuiet();
}

namespace {
// An existing directory, or a bare drive ("D:", its current directory), or nothing left
// after the final backslash was dropped (the current directory).
bool IsCopyTarget(const std::string& dir) {
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) return true;
  uint8_t attributes = 0;
  return platform::dos::GetAttributes(dir, attributes) == platform::kDosOk &&
         (attributes & platform::attr::kDirectory) != 0;
}
}  // namespace

void CopyPackets() {
  DownloadState& state = Download();
  std::string copyDir = Caller().Config.CopyDir;
  // No target configured (answer.cfg missing or short): the copy would land in the
  // door directory and the packets would then be deleted from the mailbox.
  if (copyDir.empty()) {
    TellEmptyConfigLine(6, "copy directory");
    state.TransferOk = false;
    return;
  }
  if (copyDir.back() == '\\') copyDir.pop_back();
  // COPY onto a name that is no directory makes a file of that name, each packet over the
  // last, and reports success: the packets would then be deleted, all but one lost.
  if (!IsCopyTarget(copyDir)) {
    uint8_t attributes = 0;
    const bool exists = dos::GetAttributes(copyDir, attributes) == platform::kDosOk;
    const std::string host = HostFileName(copyDir);
    platform::Tell(HostFileName("answer.cfg") + " line 6 (copy directory): " +
                   Caller().Config.CopyDir + (host != copyDir ? " (" + host + ")" : "") +
                   (exists ? " is no directory" : " does not exist") + ": nothing is copied");
    state.TransferOk = false;
    return;
  }
  std::vector<std::string> lines;
  if (!ReadTransferList(lines)) {
    state.TransferOk = false;
    return;
  }
  bool allCopied = true;
  for (const std::string& line : lines) {
    RunShellCommand("copy " + line + " " + copyDir);
    if (!state.TransferOk) allCopied = false;
  }
  state.TransferOk = allCopied;
}

}  // namespace door::packets
