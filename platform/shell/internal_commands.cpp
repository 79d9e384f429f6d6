// The internal commands: one table from DOS name to handler. Directory and display
// commands live here; the file commands (COPY, MOVE, DEL, REN) in file_commands.cpp.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/shell/shell.h"
#include "platform/shell/wildcards.h"

namespace shell {
namespace {

namespace dos = platform::dos;

// Strips blanks only, not the other separators. Set relies on this: a leading "=" must survive for
// it to see that the name is missing.
std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// tail still starts with the character that ended the command word. Just one is removed, so "ECHO
// hi" with three blanks prints two of them before "hi".
int Echo(Session& session, std::string_view tail) {
  // "ECHO." prints an empty line; otherwise the one separator after ECHO is not text.
  if (!tail.empty() && tail.front() == '.') {
    PrintLine(tail.substr(1));
    return 0;
  }
  if (!tail.empty()) tail.remove_prefix(1);
  // A trimmed, upper-case copy used only for the tests; the text printed is tail, with its case
  // and blanks kept.
  std::string word = Upper(TrimLeft(tail));
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
  if (word.empty()) {
    PrintLine(session.echo ? "ECHO is on" : "ECHO is off");
  } else if (word == "ON" || word == "OFF") {
    session.echo = word == "ON";
  } else {
    PrintLine(tail);
  }
  return 0;
}

// RunLine deals with a plain REM itself. This entry catches forms such as "REM.text", which
// Dispatch cuts at the dot.
int Rem(Session&, std::string_view) {
  return 0;
}

// Without an argument it lists the variables. Otherwise the first "=" splits name from value: "SET
// A=b=c" stores "b=c" under A, and "SET A=" removes A through SetVar's rule for empty values.
int Set(Session& session, std::string_view tail) {
  tail = TrimLeft(tail);
  if (tail.empty()) {
    for (const std::string& entry : session.env) PrintLine(entry);
    return 0;
  }
  size_t eq = tail.find('=');
  if (eq == 0 || eq == std::string_view::npos) {
    PrintLine("Syntax error");
    return kFailed;
  }
  SetVar(session, Upper(tail.substr(0, eq)), tail.substr(eq + 1));
  return 0;
}

// Only raises a flag, which the batch loop tests before its next line. Without a numeric argument
// the result of the previous command is passed on.
int Exit(Session& session, std::string_view tail) {
  std::vector<std::string> words = Words(tail);
  int code = session.result;
  if (!words.empty() &&
      std::all_of(words[0].begin(), words[0].end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Six digits at most keep atoi within the range of int, and the mask keeps the low byte as a
    // DOS exit code: 300 gives 44.
    code = std::atoi(words[0].substr(0, 6).c_str()) & 0xFF;
  }
  session.exitRequested = true;
  return code;
}

int ChangeDir(Session&, std::string_view tail) {
  std::vector<std::string> words = Words(tail);
  // "CD" and "CD D:" show a directory and change nothing.
  if (words.empty() || (words[0].size() == 2 && words[0][1] == ':')) {
    char letter = words.empty() ? static_cast<char>('A' + dos::CurrentDrive()) : Upper(words[0])[0];
    std::string dir;
    // CurrentDirectory counts drives from 1, with 0 for the current one, while CurrentDrive counts
    // from 0; hence the + 1, which turns C into 3.
    if (letter < 'A' || letter > 'Z' ||
        dos::CurrentDirectory(static_cast<uint8_t>(letter - 'A' + 1), dir) != platform::kDosOk) {
      PrintLine("Invalid drive specification");
      return kFailed;
    }
    PrintLine(std::string(1, letter) + ":\\" + dir);
    return 0;
  }
  if (dos::ChangeDirectory(words[0]) != platform::kDosOk) {
    PrintLine("Invalid directory");
    return kFailed;
  }
  return 0;
}

int MakeDir(Session&, std::string_view tail) {
  std::vector<std::string> words = Words(tail);
  if (words.empty()) {
    PrintLine("Required parameter missing");
    return kFailed;
  }
  if (dos::MakeDirectory(words[0]) != platform::kDosOk) {
    PrintLine("Unable to create directory");
    return kFailed;
  }
  return 0;
}

int RemoveDir(Session&, std::string_view tail) {
  std::vector<std::string> words = Words(tail);
  if (words.empty()) {
    PrintLine("Required parameter missing");
    return kFailed;
  }
  if (dos::RemoveDirectory(words[0]) != platform::kDosOk) {
    PrintLine("Invalid path, not directory,");
    PrintLine("or directory not empty");
    return kFailed;
  }
  return 0;
}

// Copies the bytes unchanged to DOS handle 1 in blocks, so "TYPE A >B" writes them to B.
int Type(Session&, std::string_view tail) {
  std::vector<std::string> words = Words(tail);
  if (words.empty()) {
    PrintLine("Required parameter missing");
    return kFailed;
  }
  platform::DosHandle in = 0;
  uint16_t error = dos::Open(words[0], platform::openmode::kRead, in);
  if (error != platform::kDosOk) {
    PrintLine(error == platform::kDosFileNotFound || error == platform::kDosPathNotFound
                  ? "File not found - " + words[0]
                  : std::string(ErrorText(error)));
    return kFailed;
  }
  std::vector<char> buffer(16 * 1024);
  uint32_t got = 0;
  while (dos::Read(in, buffer.data(), static_cast<uint32_t>(buffer.size()), got) ==
             platform::kDosOk &&
         got > 0) {
    uint32_t put = 0;
    dos::Write(platform::kStdOut, buffer.data(), got, put);
  }
  dos::Close(in);
  return 0;
}

// This and the three below adapt the file commands, which take a word list and no session, to the
// signature the table needs.
int CopyCmd(Session&, std::string_view tail) {
  return Copy(Words(tail));
}
int MoveCmd(Session&, std::string_view tail) {
  return Move(Words(tail));
}
int DeleteCmd(Session&, std::string_view tail) {
  return Delete(Words(tail));
}
int RenameCmd(Session&, std::string_view tail) {
  return Rename(Words(tail));
}

// run gets the rest of the line from the character after the name, separator included, and returns
// the command's result.
struct Internal {
  std::string_view name;
  int (*run)(Session&, std::string_view tail);
};

// Names must be upper case, as RunInternal compares them exactly. The count must match the list:
// too small does not compile, too large leaves entries with an empty name and a null run.
constexpr std::array<Internal, 17> kInternals = {{
    {"CD", ChangeDir},
    {"CHDIR", ChangeDir},
    {"COPY", CopyCmd},
    {"DEL", DeleteCmd},
    {"ECHO", Echo},
    {"ERASE", DeleteCmd},
    {"EXIT", Exit},
    {"MD", MakeDir},
    {"MKDIR", MakeDir},
    {"MOVE", MoveCmd},
    {"RD", RemoveDir},
    {"REM", Rem},
    {"REN", RenameCmd},
    {"RENAME", RenameCmd},
    {"RMDIR", RemoveDir},
    {"SET", Set},
    {"TYPE", Type},
}};

}  // namespace

// True means that the name was found, not that the command succeeded. On false, result is
// untouched, so Dispatch can try again with a shortened name.
bool RunInternal(Session& session, const std::string& name, std::string_view tail, int& result) {
  for (const Internal& internal : kInternals) {
    if (internal.name == name) {
      result = internal.run(session, tail);
      return true;
    }
  }
  return false;
}

}  // namespace shell
