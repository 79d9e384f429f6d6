// ShowFile's preparation (status bar, the EXITINFO image read afresh, the file's name)
// and its walk over each line: simple codes, ctrl-F / ctrl-K values, ANSI sequences
// sent whole, line ends and the page pause. A code or sequence that the end of its line
// cuts short shows nothing and ends the line; the walk never reads past a line.
#include "kit/file_display.h"

#include <array>
#include <cstring>
#include <string>

#include "kit/colours.h"
#include "kit/dropfile.h"
#include "kit/exit.h"
#include "kit/file_display_codes.h"
#include "kit/file_display_runs.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/prompts.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/termination.h"
#include "kit/text_file.h"
#include "kit/text_ops.h"
#include "platform/base/ansi.h"
#include "platform/base/byte_scan.h"
#include "platform/base/control_chars.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr char kCtrlA = 1;
constexpr char kCtrlB = 2;
constexpr char kCtrlC = 3;
constexpr char kCtrlD = 4;
constexpr char kCtrlE = 5;
constexpr char kCtrlF = 6;
constexpr char kCtrlK = 11;
constexpr char kCtrlL = 12;
constexpr char kCtrlW = 23;
constexpr char kEsc = static_cast<char>(platform::control::kEsc);
constexpr char kCr = static_cast<char>(platform::control::kCr);

constexpr uint8_t kMaxColour = 15;
constexpr uint8_t kMaxPauseMode = 2;
constexpr uint32_t kWaitStepMs = 1000;
constexpr std::size_t kMaxOutText = 80;
constexpr std::size_t kExitInfoNameLimit = 80;
constexpr std::size_t kMessageDigits = 3;
constexpr std::size_t kColourDigits = 2;
// Turbo Pascal's "Disk read error": the record read ran past the end of the file.
constexpr int kDiskReadError = 100;

constexpr std::string_view kMissingFile = "ShowFile Error: missing file: ";
constexpr std::string_view kPausedPrompt = "---PAUSED---";
constexpr std::string_view kMorePrompt = "More? (Y,n) ";
// Where the sequence at the start of window ends (the index of its final byte, else the
// window's size), and whether an ESC comes before that end.
std::size_t SequenceEnd(std::string_view window, bool& innerEsc) {
  std::size_t end = 1;
  bool esc = false;
  // Parameters (digits, ";" and the rest of 30h-3Fh) are neither final bytes nor ESC:
  // eight of them at a time are passed over.
  if (end < window.size() && window[end] == '[') ++end;
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  constexpr uint64_t kParameterNibbles = 0x3030303030303030ull;
  for (; end + sizeof(uint64_t) <= window.size(); end += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, window.data() + end, sizeof word);
    if ((word & kHighNibbles) != kParameterNibbles) break;
  }
  // Only a final byte ends it: an ESC inside stays part of the sequence.
  while (end < window.size() &&
         !platform::ansi::kDisplaySequenceEnds[static_cast<uint8_t>(window[end])]) {
    esc = esc || window[end] == kEsc;
    ++end;
  }
  innerEsc = esc;
  return end;
}

enum class SimpleCode : uint8_t {
  kNone,
  kWaitForCr,
  kNothing,
  kPausesOn,
  kPausesOff,
  kClear,
  kWait
};

constexpr std::array<SimpleCode, 32> kSimpleCodes = [] {
  std::array<SimpleCode, 32> table{};
  table[kCtrlA] = SimpleCode::kWaitForCr;
  table[kCtrlB] = SimpleCode::kNothing;
  table[kCtrlC] = SimpleCode::kNothing;
  table[kCtrlD] = SimpleCode::kPausesOn;
  table[kCtrlE] = SimpleCode::kPausesOff;
  table[kCtrlL] = SimpleCode::kClear;
  table[kCtrlW] = SimpleCode::kWait;
  return table;
}();

SimpleCode SimpleCodeOf(char c) {
  const auto code = static_cast<uint8_t>(c);
  return code < kSimpleCodes.size() ? kSimpleCodes[code] : SimpleCode::kNone;
}

// A character that starts no code: it shows as itself. A table, as the walk asks it for
// every character of a file.
constexpr std::array<bool, 256> kCodeFree = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const bool simple = c < kSimpleCodes.size() && kSimpleCodes[c] != SimpleCode::kNone;
    table[c] = !simple && c != kCtrlF && c != kCtrlK && c != kEsc;
  }
  return table;
}();

static_assert(platform::PassesEveryPrintable(kCodeFree));

bool CodeFree(char c) {
  return kCodeFree[static_cast<uint8_t>(c)];
}

// Inline colour digits: 0-9 and A-F; anything else counts as 0, as in Display.
uint8_t ColourDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

// The BBS's record as it stands now: the caller's counters change between doors. One
// shorter than a record is named once and the display goes on without it (ReadExitInfo
// off, its codes N/A).
void ReadExitInfoAgain() {
  DoorSession& s = Session();
  const std::string name = LeftText(s.ExitPath + "exitinfo.bbs", kExitInfoNameLimit);
  if (!FileExists(name)) Halt(kExitInfoNotFound);
  ReadExitInfoFile(name);
}

std::string DisplayFileName(std::string_view fileName, std::string_view directory) {
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  std::string name(fileName);
  if (name.find('.') == std::string::npos) {
    name += Session().AnsiGraphics && FileExists(dir + name + ".ANS") ? ".ANS" : ".ASC";
  }
  return UpCaseText(dir + name);
}

class FileShow {
 public:
  FileShow(uint8_t textColour, uint8_t pauseMode, uint8_t promptColour)
      : textColour_(textColour),
        pauseMode_(pauseMode),
        promptColour_(promptColour),
        options_(MakeDisplayOptionTexts()),
        session_(Session()) {}

  // False when the caller stopped the display at "More?".
  bool Line(const std::string& line);

  void CountLine() { ++lineCount_; }

  // A position's output, then the scroll above the status bar (DisplayRuns::Piece).
  void Piece(std::string_view text) { runs_.Piece(text); }
  // What the runs hold goes out.
  void Flush() { runs_.Flush(); }

 private:
  // What the position `at` sends, before its line end; moves `at` past a code.
  std::string Position(const std::string& line, std::size_t& at);
  void RunSimpleCode(SimpleCode code);
  // The ctrl-K letter at `at` and its digits; cut when the line ends first.
  std::string SystemCode(const std::string& line, std::size_t& at, bool& cut);
  // False when the sequence has no final byte; `at` then stands at the line end.
  bool Sequence(const std::string& line, std::size_t& at);
  // A sequence that ends before the line does, sent as Position and Piece would send it
  // (one piece, then the scroll above the bar), without their round; false, `at`
  // unmoved, for any other.
  bool InlineSequence(const std::string& line, std::size_t& at);
  // The line up to its last character drawn straight onto the held local screen, as the
  // walk below would draw it piece by piece, while it holds only characters that start
  // no code and sequences that end before the line does; where that stretch ends.
  std::size_t HeldStretch(const std::string& line);
  bool Pause();
  // After a line end: the page pause when a screenful is out; false when the caller
  // stopped there.
  bool LineEnded();
  void RestoreTextColour() const {
    if (textColour_ != 0) SetColour(0, textColour_, 0);
  }

  uint8_t textColour_ = 0;
  uint8_t pauseMode_ = 0;
  uint8_t promptColour_ = 0;
  DisplayOptionTexts options_;
  uint16_t lineCount_ = 0;
  bool noPause_ = false;

  const DoorSession& session_;
  DisplayRuns runs_;
};

void FileShow::RunSimpleCode(SimpleCode code) {
  switch (code) {
    case SimpleCode::kWaitForCr:
      Flush();
      while (GetKey() != kCr) {
      }
      break;
    case SimpleCode::kPausesOn:
      noPause_ = false;
      break;
    case SimpleCode::kPausesOff:
      noPause_ = true;
      break;
    case SimpleCode::kClear:
      Flush();
      ClearScreen();
      break;
    case SimpleCode::kWait:
      Flush();
      platform::console::Delay(kWaitStepMs);
      break;
    case SimpleCode::kNone:
    case SimpleCode::kNothing:
      break;
  }
}

std::string FileShow::SystemCode(const std::string& line, std::size_t& at, bool& cut) {
  const char letter = line[at];
  if (letter == ']') {
    // Three characters of a text number; a number cut short shows nothing.
    if (line.size() - at - 1 < kMessageDigits) {
      at = line.size() - 1;
      cut = true;
      return {};
    }
    const std::string digits = line.substr(at + 1, kMessageDigits);
    at += kMessageDigits;
    return MessageNumberText(digits);
  }
  if (letter == '[') {
    // Two colour digits; cut short, they change nothing.
    if (line.size() - at - 1 < kColourDigits) {
      at = line.size() - 1;
      cut = true;
      return {};
    }
    uint8_t background = ColourDigit(line[at + 1]);
    const uint8_t foreground = ColourDigit(line[at + 2]);
    uint8_t blink = 0;
    if (background > 7) {
      background = static_cast<uint8_t>(background - 8);
      blink = 1;
    }
    at += kColourDigits;
    Output().CurrentBackground = background;
    Output().CurrentForeground = foreground;
    Output().CurrentBlink = blink;
    Flush();
    SetColour(background, foreground, blink);
    return {};
  }
  return SystemCodeText(letter, options_);
}

// ESC "[" at `at`: the sequence up to its final byte goes out in one piece, so that the
// local interpreter sees it complete. One without a final byte within its 80 characters
// is dropped and ends the line: sending it would leave the caller's terminal inside a
// sequence.
bool FileShow::Sequence(const std::string& line, std::size_t& at) {
  const std::string_view window = std::string_view(line).substr(at, kMaxOutText);
  bool innerEsc = false;
  const std::size_t end = SequenceEnd(window, innerEsc);
  if (end == window.size()) {
    at = line.size() - 1;
    return false;
  }
  runs_.SendSequence(window.substr(0, end + 1), innerEsc);
  at += end;
  return true;
}

bool FileShow::InlineSequence(const std::string& line, std::size_t& at) {
  const std::string_view window = std::string_view(line).substr(at, kMaxOutText);
  bool innerEsc = false;
  const std::size_t end = SequenceEnd(window, innerEsc);
  if (end == window.size() || at + end >= line.size() - 1) return false;
  runs_.SendSequence(window.substr(0, end + 1), innerEsc);
  runs_.KeepAbove();
  at += end;
  return true;
}

std::string FileShow::Position(const std::string& line, std::size_t& at) {
  // Each test looks at the character now at `at`: a code moves `at` past what it
  // consumed, and the later tests see where it stopped (ctrl-W passes two of them).
  // A code cut short by the line end shows nothing and nothing after it runs.
  const std::size_t last = line.size() - 1;
  std::string out(1, line[at]);
  const SimpleCode simple = SimpleCodeOf(line[at]);
  if (simple != SimpleCode::kNone) {
    RunSimpleCode(simple);
    out.clear();
  }
  if (line[at] == kCtrlF) {
    if (at == last) return {};
    ++at;
    out = CallerCodeText(line[at], options_);
  }
  if (line[at] == kCtrlK) {
    if (at == last) return {};
    ++at;
    bool cut = false;
    out = SystemCode(line, at, cut);
    if (cut) return {};
  }
  if (line[at] == kEsc) {
    // A lone ESC at the line end would swallow the local line end.
    if (at == last) return {};
    if (line[at + 1] == '[') {
      if (!Sequence(line, at)) return {};
      out.clear();
    }
  }
  if (line[at] == kCtrlW) {
    Flush();
    platform::console::Delay(kWaitStepMs);
    out.clear();
  }
  if (out.size() > kMaxOutText) out.resize(kMaxOutText);
  return out;
}

std::size_t FileShow::HeldStretch(const std::string& line) {
  const std::size_t last = line.size() - 1;
  DisplayScreen* const screen = runs_.HeldScreen(line.size() + 2);
  if (screen == nullptr) return 0;
  std::size_t at = 0;
  while (at < last) {
    const std::size_t printable = platform::CountPrintable(line.data() + at, last - at);
    if (printable > 0) {
      const std::size_t drawn = screen->Printable(std::string_view(line).substr(at, printable));
      at += drawn;
      if (drawn < printable) break;
      continue;
    }
    const std::size_t free = CodeFree(line[at]) ? 1 : 0;
    if (free > 0) {
      const std::size_t drawn = screen->Characters(std::string_view(line).substr(at, free));
      at += drawn;
      if (drawn < free) break;
      continue;
    }
    if (line[at] != kEsc || at + 1 >= last || line[at + 1] != '[') break;
    const std::string_view window = std::string_view(line).substr(at, kMaxOutText);
    bool innerEsc = false;
    const std::size_t end = SequenceEnd(window, innerEsc);
    if (innerEsc || end == window.size() || at + end >= last) break;
    screen->Sequence(window.substr(1, end));
    at += end + 1;
    // Colours and moves along the row leave the cursor's row as it was.
    const char final = window[end];
    if (final != 'm' && final != 'C' && final != 'D') runs_.KeepAbove();
    if (!screen->Held()) break;
  }
  // What the stretch drew goes to the caller whole: it fits in the caller's run.
  if (at == last && static_cast<uint8_t>(line[last]) >= ' ' && screen->LineEnd(line[last])) {
    // The last character as itself and the line end, as Line's walk sends them.
    runs_.ToCaller(line);
    runs_.ToCaller("\r\n");
    runs_.KeepAbove();
    return line.size();
  }
  runs_.ToCaller(std::string_view(line).substr(0, at));
  return at;
}

bool FileShow::Line(const std::string& line) {
  const std::size_t last = line.size() - 1;
  std::size_t at = HeldStretch(line);
  if (at > last) return LineEnded();
  for (; at <= last; ++at) {
    if (at != last && CodeFree(line[at])) {
      // What Position gives such a character is itself: a run of them goes at once.
      const std::size_t end =
          at + 1 + platform::CountPassing(kCodeFree, line.data() + at + 1, last - at - 1);
      runs_.Pieces(std::string_view(line).substr(at, end - at));
      at = end - 1;
      continue;
    }
    if (line[at] == kEsc && at + 1 < last && line[at + 1] == '[' && InlineSequence(line, at)) {
      continue;
    }
    if (at == last && static_cast<uint8_t>(line[at]) >= ' ') {
      // A last character that starts no code shows as itself, with the line end.
      const char end[] = {line[at], kCr, '\n'};
      Piece(std::string_view(end, sizeof end));
    } else {
      std::string out = Position(line, at);
      // The line end is added after the cut to 80, so a long value never loses it.
      if (at == last) out += "\r\n";
      Piece(out);
    }
    if (at == last && !LineEnded()) return false;
  }
  return true;
}

bool FileShow::LineEnded() {
  if (promptColour_ == 0 || lineCount_ + 1 <= session_.ScreenLength || noPause_) return true;
  lineCount_ = 0;
  return Pause();
}

bool FileShow::Pause() {
  Flush();
  if (pauseMode_ == 1) {
    if (Session().StatusBarOn) KeepAboveStatusBar();
    SetColour(0, promptColour_, 0);
    PressKeyPrompt(kPausedPrompt, promptColour_);
    RestoreTextColour();
    return true;
  }
  if (pauseMode_ == 2) {
    SetColour(0, promptColour_, 0);
    DisplayNoCrLf(0, promptColour_, 0, kMorePrompt);
    char key = 0;
    do {
      key = UpCaseChar(static_cast<char>(GetKey()));
      if (key == kCr) key = 'Y';
    } while (key != 'Y' && key != 'N');
    for (std::size_t k = 0; k < kMorePrompt.size(); ++k) BackspaceWith(' ');
    RestoreTextColour();
    return key != 'N';
  }
  return true;
}

}  // namespace

void ShowFile(uint8_t textColour, uint8_t pauseMode, uint8_t promptColour,
              std::string_view fileName, std::string_view directory) {
  if (textColour > kMaxColour) textColour = 0;
  if (pauseMode > kMaxPauseMode) pauseMode = 0;
  if (promptColour > kMaxColour) promptColour = 0;
  const DoorSession& s = Session();
  if (s.StatusBarOn) DrawStatusBar();
  if (s.ReadExitInfo) ReadExitInfoAgain();
  FileShow show(textColour, pauseMode, promptColour);

  const std::string name = DisplayFileName(fileName, directory);
  TextFileReader file(TextFileReader::kDisplayBuffer);
  if (file.Open(name) != platform::kDosOk) {
    DisplayNoCrLf(0, colour::kBlue, 0, kMissingFile);
    DisplayCrLf(0, colour::kMagenta, 0, name);
    return;
  }
  if (textColour != 0) SetColour(0, textColour, 0);

  std::string line;
  while (!file.AtEnd()) {
    show.CountLine();
    const uint16_t result = file.ReadLine(line);
    if (result != platform::kDosOk) {
      show.Flush();
      file.Close();
      RunError(result);
    }
    if (line.empty()) {
      show.Piece("\r\n");
      continue;
    }
    if (!show.Line(line)) return;  // the reader closes the file
  }
  show.Flush();
  const uint16_t pending = file.PendingError();
  file.Close();
  if (pending != platform::kDosOk) RunError(pending);
  if (s.StatusBarOn) DrawStatusBar();
}

}  // namespace kit
