// One command line: the command word split off, redirections (<, >, >>) taken out and
// applied to DOS handles 0 and 1 through the DOS view (so NUL and the devices work),
// then an internal command, a batch file or a program. Pipes are refused.
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "platform/shell/shell.h"

namespace shell {
namespace {

namespace dos = platform::dos;

// Characters that end the command word.
constexpr std::string_view kWordEnd = " \t,;=/+<>|";

// Only a to z change, whatever the locale; other bytes stay as they are.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return Upper(a) == Upper(b);
}

// An empty in or out leaves that handle alone. When a line names several targets for one
// direction, the last one counts and the earlier ones are not opened.
struct Redirections {
  std::string in;
  std::string out;
  bool append = false;
  bool pipe = false;
  bool syntaxError = false;
};

// Takes the redirections out of line.
Redirections TakeRedirections(std::string& line) {
  Redirections r;
  std::string kept;
  bool quoted = false;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    // The quote itself stays in the line; up to the next one, or the line's end, < > and | are
    // ordinary text.
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '<' && c != '>' && c != '|')) {
      kept += c;
      ++i;
      continue;
    }
    if (c == '|') {
      r.pipe = true;
      ++i;
      continue;
    }
    // With "echo hi >>log", append is true at the first >, i moves on by 2, the target is "log"
    // and "echo hi " is kept.
    bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A target also ends at the next redirection, so "sort<a>b" gives in "a", out "b" and keeps
    // "sort".
    size_t start = i;
    while (i < line.size() && line.find_first_of(" \t<>|", i) != i) ++i;
    std::string target = line.substr(start, i - start);
    // The flag is needed because an empty target would otherwise pass for no redirection at all.
    if (target.empty()) r.syntaxError = true;
    if (c == '<') {
      r.in = target;
    } else {
      r.out = target;
      r.append = append;
    }
    // Nothing takes the redirection's place: "echo hi>x" writes "hi", as in DOS; a
    // blank before it stays.
  }
  line = kept;
  return r;
}

struct SavedHandle {
  platform::DosHandle target = 0;
  platform::DosHandle copy = 0;
};

// For >> an existing file is opened and written from its end. Only a missing file goes on to
// Create, which would empty an existing one; other errors are returned as they are.
uint16_t OpenOutput(const std::string& path, bool append, platform::DosHandle& handle) {
  if (append) {
    uint16_t error = dos::Open(path, platform::openmode::kWrite, handle);
    if (error == platform::kDosOk) {
      uint32_t at = 0;
      dos::Seek(handle, 0, platform::SeekOrigin::kEnd, at);
      return error;
    }
    if (error != platform::kDosFileNotFound) return error;
  }
  return dos::Create(path, 0, handle);
}

// Keeps a copy of what target stood for, since ForceDuplicate replaces it. Afterwards target
// refers to the opened file by itself, so the extra handle is closed.
void Install(platform::DosHandle opened, platform::DosHandle target,
             std::vector<SavedHandle>& saved) {
  SavedHandle s;
  s.target = target;
  if (dos::Duplicate(target, s.copy) == platform::kDosOk) saved.push_back(s);
  dos::ForceDuplicate(opened, target);
  dos::Close(opened);
}

// Undoes the installs in reverse order. Clearing the list makes a second call harmless, as the
// copies are closed by then.
void Restore(std::vector<SavedHandle>& saved) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    dos::ForceDuplicate(it->copy, it->target);
    dos::Close(it->copy);
  }
  saved.clear();
}

// Opens the redirections and puts them on handles 0 and 1; false (message shown) when
// one cannot be opened.
bool ApplyRedirections(const Redirections& r, std::vector<SavedHandle>& saved) {
  // Both files are opened before either handle is replaced: a missing input file leaves the output
  // file untouched, and the messages still go to the previous standard output.
  platform::DosHandle in = 0;
  platform::DosHandle out = 0;
  bool haveIn = false;
  if (!r.in.empty()) {
    if (dos::Open(r.in, platform::openmode::kRead, in) != platform::kDosOk) {
      PrintLine("File not found");
      return false;
    }
    haveIn = true;
  }
  if (!r.out.empty()) {
    uint16_t error = OpenOutput(r.out, r.append, out);
    if (error != platform::kDosOk) {
      // The input is not installed yet, so Restore knows nothing of it and it must be closed here.
      if (haveIn) dos::Close(in);
      PrintLine(error == platform::kDosAccessDenied ? "Access denied" : "File creation error");
      return false;
    }
    Install(out, platform::kStdOut, saved);
  }
  if (haveIn) Install(in, platform::kStdIn, saved);
  return true;
}

// Tries the internal commands first, so they win over a program of the same name; the drive change
// and the search for programs follow.
int Dispatch(Session& session, const std::string& word, std::string_view rest) {
  const std::string name = Upper(word);
  int result = 0;
  if (RunInternal(session, name, rest, result)) return result;
  // "CD..", "CD\", "ECHO.": an internal name runs into its argument.
  size_t cut = name.find_first_of(".\\");
  // "cd.." has cut 2, so CD runs with the tail "..". With cut 0, as in "..\prog", no name stands
  // before the mark and the word goes on to the program search.
  if (cut != std::string::npos && cut > 0) {
    std::string tail = word.substr(cut) + std::string(rest);
    if (RunInternal(session, name.substr(0, cut), tail, result)) return result;
  }
  // "D:" changes the current drive.
  if (name.size() == 2 && name[1] == ':' && rest.find_first_not_of(" \t") == std::string::npos) {
    // Drives count from 0 for A, so "c:", already in upper case, gives 2.
    if (dos::SetCurrentDrive(static_cast<uint8_t>(name[0] - 'A')) != platform::kDosOk) {
      PrintLine("Invalid drive specification");
      return kFailed;
    }
    return 0;
  }
  if (RunExternal(session, word, rest, result)) return result;
  PrintLine("Bad command or file name");
  platform::Tell(word +
                 " is no internal command and no program (.COM, .EXE, .BAT in the "
                 "current directory or on PATH, or a host program)");
  return kFailed;
}

}  // namespace

// Writes through DOS handle 1, so the text follows a redirection in force.
void Print(std::string_view text) {
  uint32_t done = 0;
  dos::Write(platform::kStdOut, text.data(), static_cast<uint32_t>(text.size()), done);
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Print(line);
}

// Gives an empty string for a name that is not set; SetVar stores no empty values, so for its
// entries the two mean the same.
std::string GetVar(const Session& session, std::string_view name) {
  for (const std::string& entry : session.env) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos && SameName(std::string_view(entry).substr(0, eq), name)) {
      return entry.substr(eq + 1);
    }
  }
  return {};
}

// Removes the old entry in whatever case it was written, then adds the new one under an upper-case
// name; an empty value just removes it.
void SetVar(Session& session, std::string_view name, std::string_view value) {
  std::erase_if(session.env, [&](const std::string& entry) {
    size_t eq = entry.find('=');
    return eq != std::string::npos && SameName(std::string_view(entry).substr(0, eq), name);
  });
  if (!value.empty()) session.env.push_back(Upper(name) + "=" + std::string(value));
  // Removals are recorded too: ChildEnvironment starts from the host's environment and drops or
  // replaces only the names listed here, compared in upper case.
  session.changed.push_back(Upper(name));
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
}

// Runs of separators count as one and quotes mean nothing here: "a,,b=c" gives a, b and c.
std::vector<std::string> Words(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (IsSeparator(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Splits only at blanks outside quotes and drops the quotes: x "a b" "" gives x, a b and an empty
// word.
std::vector<std::string> HostWords(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Tells a word that has begun from none, so that "" still counts as an argument.
  bool any = false;
  for (char c : tail) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

int RunLine(Session& session, std::string_view text) {
  while (!text.empty() && (IsSeparator(text.front()) || text.front() == '@')) text.remove_prefix(1);
  // Only separators, or a batch label: nothing runs and the result stands.
  if (text.empty() || text.front() == ':') return session.result;
  std::string line(text);
  size_t wordEnd = line.find_first_of(kWordEnd);
  if (wordEnd == 0) {
    // A line that starts with a redirection or a pipe.
    wordEnd = line.size();
  }
  std::string head = Upper(line.substr(0, wordEnd));
  // Decided before the redirections are taken, so "REM a >b" creates no file.
  if (head == "REM") return session.result = 0;
  // The redirections of "IF cond command >file" belong to the command.
  if (head == "IF") {
    // RunIf hands the command back to RunLine when the condition holds, and its redirections are
    // taken then; a condition that fails opens no file.
    return RunIf(session, wordEnd < line.size() ? std::string_view(line).substr(wordEnd) : "");
  }
  Redirections r = TakeRedirections(line);
  if (r.pipe) {
    PrintLine("Pipes are not supported");
    return session.result = kFailed;
  }
  if (r.syntaxError) {
    PrintLine("Syntax error");
    return session.result = kFailed;
  }
  std::string_view rest = line;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty()) return session.result;
  // The character that ends the word stays in rest: "dir/w" gives "dir" and "/w".
  size_t end = rest.find_first_of(kWordEnd);
  std::string word(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::vector<SavedHandle> saved;
  if (!ApplyRedirections(r, saved)) return session.result = kFailed;
  int result = Dispatch(session, word, rest);
  // The saved handles belong to this call, so lines run inside the command, as in a batch file,
  // put back their own redirections before this one is undone.
  Restore(saved);
  return session.result = result;
}

}  // namespace shell
