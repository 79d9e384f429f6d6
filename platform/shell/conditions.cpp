// IF as DOS 5 has it: EXIST (ordinary files and devices, so "DIR\NUL" tells whether DIR
// is a directory), ERRORLEVEL (the last result at least n) and "a==b" (exact bytes), each
// negated by NOT, several in a row ("IF EXIST A IF NOT EXIST B ...").
#include <string>

#include "platform/dos/dos.h"
#include "platform/shell/shell.h"
#include "platform/shell/wildcards.h"

namespace shell {
namespace {

namespace dos = platform::dos;

std::string_view SkipSeparators(std::string_view text) {
  while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
  return text;
}

// The next word up to a separator; text moves past it.
std::string_view TakeWord(std::string_view& text) {
  text = SkipSeparators(text);
  size_t end = 0;
  while (end < text.size() && !IsSeparator(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool SameWord(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// DOS finds ordinary files here, not directories, hidden or system files; a device name
// exists in every directory that exists.
bool Exists(std::string_view path) {
  if (HasWildcards(path)) {
    platform::DosFindData dta;
    return dos::FindFirst(path, 0, dta) == platform::kDosOk;
  }
  uint8_t attributes = 0;
  constexpr uint8_t kNotOrdinary =
      platform::attr::kDirectory | platform::attr::kHidden | platform::attr::kSystem;
  return dos::GetAttributes(path, attributes) == platform::kDosOk &&
         (attributes & kNotOrdinary) == 0;
}

bool Number(std::string_view word, int& value) {
  if (word.empty() || word.size() > 5) return false;
  value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool ParseIf(const Session& session, std::string_view tail, bool& holds,
             std::string_view& command) {
  std::string_view text = SkipSeparators(tail);
  bool negated = false;
  std::string_view probe = text;
  if (SameWord(TakeWord(probe), "NOT")) {
    negated = true;
    text = probe;
  }
  probe = text;
  const std::string_view word = TakeWord(probe);
  if (SameWord(word, "EXIST")) {
    const std::string_view path = TakeWord(probe);
    if (path.empty()) return false;
    holds = Exists(path);
    text = probe;
  } else if (SameWord(word, "ERRORLEVEL")) {
    int level = 0;
    if (!Number(TakeWord(probe), level)) return false;
    holds = session.result >= level;
    text = probe;
  } else {
    // "a==b": blanks may stand around "=="; each side is one word.
    text = SkipSeparators(text);
    size_t equals = text.find("==");
    if (equals == std::string_view::npos) return false;
    std::string_view left = text.substr(0, equals);
    while (!left.empty() && (left.back() == ' ' || left.back() == '\t')) left.remove_suffix(1);
    if (left.empty() || left.find_first_of(" \t") != std::string_view::npos) return false;
    text.remove_prefix(equals + 2);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    size_t end = text.find_first_of(" \t");
    if (end == std::string_view::npos) end = text.size();
    holds = left == text.substr(0, end);
    text.remove_prefix(end);
  }
  if (negated) holds = !holds;
  command = SkipSeparators(text);
  return !command.empty();
}

int RunIf(Session& session, std::string_view tail) {
  // One IF after another is taken here, not by a call per condition: a line of many
  // cannot run the stack out.
  for (;;) {
    bool holds = false;
    std::string_view command;
    if (!ParseIf(session, tail, holds, command)) {
      PrintLine("Syntax error");
      return session.result = kFailed;
    }
    // A condition that fails leaves the last result as it was, as DOS's ERRORLEVEL stays.
    if (!holds) return session.result;
    while (!command.empty() && (IsSeparator(command.front()) || command.front() == '@')) {
      command.remove_prefix(1);
    }
    std::string_view probe = command;
    if (!SameWord(TakeWord(probe), "IF")) return RunLine(session, command);
    tail = command.substr(2);
  }
}

}  // namespace shell
