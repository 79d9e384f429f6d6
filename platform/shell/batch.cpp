// Batch files: read whole through the DOS view, run line by line with %0-%9, %% and
// %NAME% replaced, "@" and ECHO OFF silencing the echo of a line, ":label" lines and
// GOTO, IF (whose command may be GOTO), SHIFT. Naming another batch file hands control to it for
// good, as in DOS.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/shell/batch_step.h"
#include "platform/shell/shell.h"

namespace shell {
namespace {

namespace dos = platform::dos;

// DOS compares labels on their first eight characters.
constexpr size_t kLabelLength = 8;

bool ReadAll(const std::string& path, std::string& text) {
  platform::DosHandle handle = 0;
  if (dos::Open(path, platform::openmode::kRead, handle) != platform::kDosOk) return false;
  std::vector<char> buffer(16 * 1024);
  uint32_t got = 0;
  while (dos::Read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), got) ==
             platform::kDosOk &&
         got > 0) {
    text.append(buffer.data(), got);
  }
  dos::Close(handle);
  return true;
}

// Lines end with CR LF, LF or CR; Ctrl-Z ends the file.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Substitute(const Session& session, std::string_view line,
                       const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out += line[i];
      continue;
    }
    if (i + 1 >= line.size()) break;
    char next = line[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next >= '0' && next <= '9') {
      size_t n = static_cast<size_t>(next - '0');
      if (n < args.size()) out += args[n];
      ++i;
    } else {
      size_t close = line.find('%', i + 1);
      // A lone "%" is dropped, as DOS does.
      if (close == std::string_view::npos) continue;
      out += GetVar(session, line.substr(i + 1, close - i - 1));
      i = close;
    }
  }
  return out;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
  return text;
}

std::string LabelKey(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && text.front() == ':') text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size() && !IsSeparator(text[end])) ++end;
  return Upper(text.substr(0, std::min(end, kLabelLength)));
}

// Each label's line, the first of equal ones winning as GOTO finds it in DOS: a batch
// of many labels (answer.bat has one per user) jumps without reading the file again.
std::unordered_map<std::string, size_t> LabelLines(const std::vector<std::string>& lines) {
  std::unordered_map<std::string, size_t> labels;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimLeft(lines[i]);
    if (!line.empty() && line.front() == ':') labels.emplace(LabelKey(line), i + 1);
  }
  return labels;
}

std::string Prompt() {
  std::string dir;
  dos::CurrentDirectory(0, dir);
  return std::string(1, static_cast<char>('A' + dos::CurrentDrive())) + ":\\" + dir + ">";
}

// The command word of a line, upper case, and what follows it.
std::string CommandWord(std::string_view line, std::string_view& rest) {
  line = TrimLeft(line);
  size_t end = line.find_first_of(" \t,;=/<>|");
  rest = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return Upper(line.substr(0, end));
}

// The lines of one batch file, until its end, EXIT, a failed GOTO or a chain.
void RunLines(Session& session, const std::vector<std::string>& lines,
              std::vector<std::string>& args) {
  const std::unordered_map<std::string, size_t> labels = LabelLines(lines);
  size_t next = 0;
  while (next < lines.size() && !session.exitRequested && !session.batchChained) {
    if (detail::BatchStep() != nullptr && !detail::BatchStep()()) {
      session.exitRequested = true;
      return;
    }
    std::string line = Substitute(session, lines[next++], args);
    std::string_view body = TrimLeft(line);
    if (body.empty() || body.front() == ':') continue;
    bool quiet = body.front() == '@';
    if (quiet) body.remove_prefix(1);
    if (session.echo && !quiet) PrintLine(Prompt() + std::string(body));
    // IF's command is a line of the batch file in its own right: it may be GOTO.
    bool holds = true;
    std::string_view rest;
    std::string word = CommandWord(body, rest);
    while (word == "IF") {
      if (!ParseIf(session, rest, holds, body)) {
        PrintLine("Syntax error");
        session.result = kFailed;
        break;
      }
      if (!holds) break;
      word = CommandWord(body, rest);
    }
    if (word == "IF") continue;
    if (word == "GOTO") {
      const auto at = labels.find(LabelKey(rest));
      if (at == labels.end()) {
        PrintLine("Label not found");
        session.result = kFailed;
        return;
      }
      next = at->second;
      continue;
    }
    if (word == "SHIFT") {
      if (!args.empty()) args.erase(args.begin());
      continue;
    }
    RunLine(session, body);
  }
}

}  // namespace

namespace detail {
BatchLineStep& BatchStep() {
  static BatchLineStep step = nullptr;
  return step;
}
}  // namespace detail

int RunBatch(Session& session, const std::string& path, const std::vector<std::string>& batchArgs) {
  const bool outer = session.inBatch;
  session.inBatch = true;
  std::string file = path;
  std::vector<std::string> args = batchArgs;
  // A chain to another batch file (or to this one again) hands over for good: the next
  // file replaces this one in the same loop, so a batch that names itself runs forever
  // in constant stack, as in DOS.
  for (;;) {
    std::string text;
    if (!ReadAll(file, text)) {
      PrintLine("Batch file missing");
      session.result = kFailed;
      break;
    }
    RunLines(session, SplitLines(text), args);
    if (!session.batchChained || session.exitRequested) break;
    session.batchChained = false;
    file = std::move(session.chainPath);
    args = std::move(session.chainArgs);
  }
  session.batchChained = false;
  session.inBatch = outer;
  return session.result;
}

}  // namespace shell
