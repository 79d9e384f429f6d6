// ShowFile's runs: the caller's side in pieces of kRunBytes; the local screen held and
// drawn in rows of its own where it can be, else through the console, its plain
// characters in runs that never wrap, so the scroll above the status bar runs after the
// same characters as it would one character at a time.
#include "kit/file_display_runs.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/screen_rows.h"
#include "platform/base/byte_scan.h"
#include "platform/base/control_chars.h"
#include "platform/console/console.h"

namespace kit {
namespace {

// The caller's side of a file goes out in runs of this much (the local screen is drawn
// piece by piece, so the scroll above the status bar runs where it always did).
constexpr std::size_t kRunBytes = 4096;

// Characters the local screen draws as cells, moving the cursor one column on.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  table.fill(true);
  for (uint8_t c : {0, 7, 8, 10, 13, 27}) table[c] = false;
  return table;
}();

static_assert(platform::PassesEveryPrintable(kPlain));

constexpr char kEsc = static_cast<char>(platform::control::kEsc);

bool PlainCharacter(char c) {
  return kPlain[static_cast<uint8_t>(c)];
}

// The scroll above the status bar, when the local cursor has gone below its last row.
void KeepOutputAboveBar(const DoorSession& session) {
  if (session.StatusBarOn && platform::console::CursorRow() > kLastOutputRow) {
    KeepAboveStatusBar();
  }
}

}  // namespace

bool DisplayRuns::HoldScreen() {
  // A local run the console has not drawn yet is finished the way it started.
  return localRun_.empty() && screen_.Hold();
}

DisplayScreen* DisplayRuns::HeldScreen(std::size_t callerBytes) {
  if (!session_.LocalMode && run_.size() + callerBytes >= kRunBytes) return nullptr;
  return HoldScreen() ? &screen_ : nullptr;
}

void DisplayRuns::ToCaller(std::string_view text) {
  if (session_.LocalMode) return;
  run_ += text;
  if (run_.size() >= kRunBytes) Flush();
}

void DisplayRuns::KeepAbove() {
  if (screen_.Held()) {
    screen_.KeepAbove();
  } else {
    KeepOutputAboveBar(session_);
  }
}

void DisplayRuns::Send(std::string_view text) {
  screen_.Settle();
  FlushLocal();
  SendLocal(text);
  if (session_.LocalMode) return;
  run_ += text;
  if (run_.size() >= kRunBytes) Flush();
}

void DisplayRuns::StartLocalRun() {
  if (!localRun_.empty()) return;
  // Up to the last column but one: the run never wraps, so no scroll falls inside it.
  const std::size_t column = platform::console::CursorColumn();
  localRoom_ = session_.StatusBarOn
                   ? std::max<std::size_t>(80 - std::min<std::size_t>(column, 80), 1)
                   : kRunBytes;
}

void DisplayRuns::Piece(std::string_view text) {
  if (text.find(kEsc) == std::string_view::npos && HoldScreen() && screen_.Piece(text)) {
    // In the order the runs below take them: a plain character's scroll before the
    // caller's run goes out, any other piece's after.
    if (text.size() == 1 && PlainCharacter(text[0])) {
      KeepAbove();
      ToCaller(text);
    } else {
      ToCaller(text);
      KeepAbove();
    }
    return;
  }
  screen_.Settle();
  if (text.size() != 1 || !PlainCharacter(text[0]) || !Output().SnoopOn) {
    Send(text);
    KeepOutputAboveBar(session_);
    return;
  }
  StartLocalRun();
  localRun_ += text[0];
  if (!session_.LocalMode) run_ += text[0];
  if (localRun_.size() >= localRoom_) FlushLocal();
  if (run_.size() >= kRunBytes) Flush();
}

void DisplayRuns::Pieces(std::string_view text) {
  while (!text.empty()) {
    if (HoldScreen()) {
      // Up to where the caller's run fills, as below.
      std::size_t most = text.size();
      if (!session_.LocalMode) most = std::min(most, kRunBytes - std::min(run_.size(), kRunBytes));
      const std::size_t drawn = screen_.Characters(text.substr(0, most));
      if (drawn > 0) {
        ToCaller(text.substr(0, drawn));
        text.remove_prefix(drawn);
        continue;
      }
    }
    screen_.Settle();
    if (!Output().SnoopOn || !PlainCharacter(text.front())) {
      Piece(text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    // A plain run goes on in the pieces Piece would take one by one: up to where the local
    // run or the caller's run fills, whichever comes first.
    StartLocalRun();
    std::size_t take = 1;
    std::size_t most = std::min(text.size(), localRoom_ - std::min(localRun_.size(), localRoom_));
    if (!session_.LocalMode) most = std::min(most, kRunBytes - std::min(run_.size(), kRunBytes));
    if (most > take) take += platform::CountPassing(kPlain, text.data() + take, most - take);
    const std::string_view part = text.substr(0, take);
    text.remove_prefix(take);
    localRun_ += part;
    if (!session_.LocalMode) run_ += part;
    if (localRun_.size() >= localRoom_) FlushLocal();
    if (run_.size() >= kRunBytes) Flush();
  }
}

void DisplayRuns::FlushLocal() {
  if (localRun_.empty()) return;
  // Plain characters only (no ESC): the console takes them as the local walk would pass them.
  if (Output().SnoopOn) platform::console::Write(localRun_);
  localRun_.clear();
  KeepOutputAboveBar(session_);
}

void DisplayRuns::Flush() {
  screen_.Settle();
  FlushLocal();
  if (run_.empty()) return;
  SendRemote(run_);
  run_.clear();
}

void DisplayRuns::SendSequence(std::string_view sequence, bool innerEsc) {
  if (!innerEsc && HoldScreen()) {
    screen_.Sequence(sequence.substr(1));
    ToCaller(sequence);
    return;
  }
  screen_.Settle();
  if (innerEsc) {
    Send(sequence);
    return;
  }
  // ESC, then up to its first final byte with no ESC between: what the local walk would
  // hand the interpreter is all of it after the ESC.
  FlushLocal();
  if (Output().SnoopOn) LocalAnsi(sequence.substr(1));
  if (session_.LocalMode) return;
  run_ += sequence;
  if (run_.size() >= kRunBytes) Flush();
}

}  // namespace kit
