// COMMAND.COM's internal commands, redirections and messages, one table row per
// command line: files before, the line run with /C, then the exit code, standard output
// and the files after.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// These markers take the place of a file's content in a row, so a row cannot ask for a file whose
// text is one of them. kDir makes a directory when listed before the command, and afterwards only
// asks that the directory exists, whatever it holds.
constexpr const char* kDir = "<dir>";
constexpr const char* kGone = "<gone>";
constexpr const char* kEmptyDir = "<empty>";
// MOVE's lines name full DOS paths that depend on where the temporary directory is:
// every line must end in " [ok]" (the exact form has its own test).
constexpr const char* kOkLines = "<ok lines>";

// A row stands by itself: its files are made in a new directory, its line is run once, and what is
// left behind is compared. Rows can therefore be added, removed or moved freely.
struct Row {
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // path -> content, or kDir
  // Passed as a single argument after /C, so blanks, quotes and redirection signs reach the
  // interpreter exactly as written here.
  std::string line;
  int exitCode;
  // Compared in full, line ends included, unless it is kOkLines. The text also decides what
  // standard error must hold: the "Bad command or file name" message calls for an explanation
  // there, and any other value calls for silence.
  std::string out;  // whole standard output
  // Paths that are not listed are not checked, so a row must name a file that should have stayed
  // as well as one that should have gone. An empty list checks the exit code and the output alone.
  std::vector<std::pair<std::string, std::string>>
      after;  // path -> content, kDir, kGone, kEmptyDir
};

// Some values are easy to misread. Joining "A" and "B" into all.dat counts as 1 file copied, since
// one file is made. Appending with "echo b >> out.txt" stores "b " because the blank before the
// sign belongs to the text, while "echo hi>out.txt" has none. When output goes to NUL, the error
// message vanishes too, but the exit code stays 1.
const std::vector<Row> kRows = {
    {"copy one file onto a new name",
     {{"a.txt", "one"}},
     "copy a.txt b.txt",
     0,
     "        1 file(s) copied\r\n",
     {{"a.txt", "one"}, {"b.txt", "one"}}},
    {"copy with wildcards into a directory",
     {{"answ0001/PKT.SU1", "p1"}, {"answ0001/PKT.MO1", "p2"}, {"TMP", kDir}},
     "copy answ0001\\*.* TMP",
     0,
     "answ0001\\PKT.MO1\r\nansw0001\\PKT.SU1\r\n        2 file(s) copied\r\n",
     {{"TMP/PKT.SU1", "p1"}, {"TMP/PKT.MO1", "p2"}, {"answ0001/PKT.SU1", "p1"}}},
    {"copy into a directory named with a final backslash",
     {{"a.txt", "A"}, {"TMP", kDir}},
     "COPY A.TXT tmp\\",
     0,
     "        1 file(s) copied\r\n",
     {{"TMP/a.txt", "A"}}},
    {"copy several files onto one file joins them",
     {{"a.txt", "A"}, {"b.txt", "B"}},
     "copy *.txt all.dat",
     0,
     "A.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n",
     {{"all.dat", "AB"}}},
    {"copy onto a template",
     {{"a.txt", "A"}},
     "copy a.txt *.bak",
     0,
     "        1 file(s) copied\r\n",
     {{"a.bak", "A"}, {"a.txt", "A"}}},
    {"copy of a missing file",
     {},
     "copy nope.txt x.txt",
     1,
     "File not found - nope.txt\r\n        0 file(s) copied\r\n",
     {{"x.txt", kGone}}},
    {"copy onto itself",
     {{"a.txt", "A"}},
     "copy a.txt A.TXT",
     1,
     "File cannot be copied onto itself\r\n        0 file(s) copied\r\n",
     {{"a.txt", "A"}}},
    {"copy to the read-only drive",
     {{"a.txt", "A"}},
     "copy a.txt Z:\\",
     1,
     "Access denied\r\n        0 file(s) copied\r\n",
     {{"a.txt", "A"}}},
    {"move files into a directory",
     {{"OUT/PKT.SU1", "p"}, {"OUT/PKT.TU2", "q"}, {"answ0003", kDir}},
     "move OUT\\PKT.* answ0003",
     0,
     kOkLines,
     {{"answ0003/PKT.SU1", "p"}, {"answ0003/PKT.TU2", "q"}, {"OUT", kEmptyDir}}},
    {"move with nothing to move creates nothing",
     {{"OUT", kDir}, {"answ0003", kDir}},
     "move OUT\\PKT.* answ0003",
     1,
     "File not found - OUT\\PKT.*\r\n",
     {{"answ0003", kEmptyDir}, {"OUT", kEmptyDir}}},
    {"move renames a single file",
     {{"a.txt", "A"}},
     "move a.txt b.txt",
     0,
     kOkLines,
     {{"a.txt", kGone}, {"b.txt", "A"}}},
    {"move replaces a file of the same name",
     {{"a.txt", "new"}, {"BOX/a.txt", "old"}},
     "move a.txt BOX",
     0,
     kOkLines,
     {{"a.txt", kGone}, {"BOX/a.txt", "new"}}},
    {"move of several files onto one file",
     {{"a.txt", "A"}, {"b.txt", "B"}},
     "move *.txt c.txt",
     1,
     "Cannot move multiple files to a single file\r\n",
     {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", kGone}}},
    {"del with wildcards",
     {{"a.txt", "A"}, {"b.txt", "B"}, {"c.dat", "C"}},
     "del *.txt",
     0,
     "",
     {{"a.txt", kGone}, {"b.txt", kGone}, {"c.dat", "C"}}},
    {"erase of a directory empties it",
     {{"BOX/a.txt", "A"}, {"BOX/b.dat", "B"}},
     "erase box",
     0,
     "",
     {{"BOX", kEmptyDir}}},
    {"del of a missing file", {}, "del x.txt", 1, "File not found\r\n", {}},
    {"ren one file",
     {{"a.txt", "A"}},
     "ren a.txt b.txt",
     0,
     "",
     {{"a.txt", kGone}, {"b.txt", "A"}}},
    {"ren with wildcards",
     {{"a.txt", "A"}, {"b.txt", "B"}},
     "ren *.txt *.bak",
     0,
     "",
     {{"a.bak", "A"}, {"b.bak", "B"}, {"a.txt", kGone}}},
    {"ren onto an existing name",
     {{"a.txt", "A"}, {"b.txt", "B"}},
     "ren a.txt b.txt",
     1,
     "Duplicate file name or file not found\r\n",
     {{"a.txt", "A"}, {"b.txt", "B"}}},
    {"md", {}, "md NEWDIR", 0, "", {{"NEWDIR", kEmptyDir}}},
    {"md of an existing directory",
     {{"OLD", kDir}},
     "mkdir old",
     1,
     "Unable to create directory\r\n",
     {}},
    {"rd", {{"EMPTY", kDir}}, "rd empty", 0, "", {{"EMPTY", kGone}}},
    {"rd of a directory that holds a file",
     {{"FULL/x", "x"}},
     "rd FULL",
     1,
     "Invalid path, not directory,\r\nor directory not empty\r\n",
     {{"FULL/x", "x"}}},
    {"cd into a directory", {{"SUB", kDir}}, "cd SUB", 0, "", {}},
    {"cd into nothing", {}, "cd nowhere", 1, "Invalid directory\r\n", {}},
    {"type", {{"a.txt", "hello\r\nworld"}}, "type a.txt", 0, "hello\r\nworld", {}},
    {"type of a missing file", {}, "type x.txt", 1, "File not found - x.txt\r\n", {}},
    {"echo", {}, "echo Hello, World", 0, "Hello, World\r\n", {}},
    {"echo with a dot", {}, "echo.", 0, "\r\n", {}},
    {"echo alone", {}, "echo", 0, "ECHO is on\r\n", {}},
    {"echo off shows nothing", {}, "@echo off", 0, "", {}},
    {"exit with a code", {}, "exit 7", 7, "", {}},
    {"an unknown command", {}, "nosuchcmd arg", 1, "Bad command or file name\r\n", {}},
    {"only separators", {}, " ; ", 0, "", {}},
    {"rem", {}, "rem copy a b >made.txt", 0, "", {{"made.txt", kGone}}},
    {"output redirected", {}, "echo hi>out.txt", 0, "", {{"out.txt", "hi\r\n"}}},
    {"output appended",
     {{"out.txt", "a\r\n"}},
     "echo b >> out.txt",
     0,
     "",
     {{"out.txt", "a\r\nb \r\n"}}},
    {"output to NUL", {}, "copy nope.txt x >nul", 1, "", {{"nul", kGone}}},
    {"input and output of a host program",
     {{"in.txt", "line\n"}},
     "cat <in.txt >out.txt",
     0,
     "",
     {{"out.txt", "line\n"}}},
    {"input from a missing file", {}, "cat <none.txt", 1, "File not found\r\n", {}},
    {"output onto the read-only drive", {}, "echo x >Z:\\X.TXT", 1, "Access denied\r\n", {}},
    {"a pipe", {}, "echo a | sort", 1, "Pipes are not supported\r\n", {}},
};

// Rows give paths such as "OUT/PKT.SU1" without listing OUT first, so they count on WriteFile to
// make the parent directory. kDir is needed only for a directory that starts out empty.
void Build(fixture::DoorDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, content] : files) {
    // The content is a std::string, so this compares characters and not pointers; the same holds
    // for the marker checks in the table test.
    if (content == kDir) {
      dir.MakeDir(path);
    } else {
      dir.WriteFile(path, content);
    }
  }
}

TEST(ShellCommands, Table) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Made inside the loop so that no file of one row can be seen by the next.
    fixture::DoorDir dir;
    Build(dir, row.before);
    fixture::RunResult r = fixture::Run("COMMAND.COM", {"/C", row.line}, dir.path());
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    if (row.out == kOkLines) {
      // Empty output would skip the loop below and pass without a single line having been looked
      // at.
      EXPECT_FALSE(r.out.empty());
      for (size_t at = 0; at < r.out.size();) {
        size_t end = r.out.find("\r\n", at);
        // This check has to stop the test. With no line end found, end is npos, and end + 2 wraps
        // round to 1, so the loop would go back to the start of the output and never finish.
        ASSERT_NE(end, std::string::npos) << r.out;
        EXPECT_TRUE(r.out.substr(at, end - at).ends_with(" [ok]")) << r.out;
        // Steps over the two characters CR and LF. Output that ends in a complete line brings at
        // exactly to the size, and the loop stops.
        at = end + 2;
      }
    } else {
      EXPECT_EQ(r.out, row.out);
    }
    // Only a command that names nothing tells the sysop so, on standard error.
    if (row.out == "Bad command or file name\r\n") {
      EXPECT_NE(r.err.find("is no internal command and no program"), std::string::npos) << r.err;
    } else {
      // This covers host programs too: the cat row passes only if cat itself has nothing to
      // complain about.
      EXPECT_EQ(r.err, "");
    }
    for (const auto& [path, content] : row.after) {
      // Adds the path to the row's name in a failure message, since one row may check several
      // paths.
      SCOPED_TRACE(path);
      const std::string host = dir.Host(path);
      if (content == kGone) {
        EXPECT_FALSE(fs::exists(host));
      } else if (content == kDir) {
        EXPECT_TRUE(fs::is_directory(host));
      } else if (content == kEmptyDir) {
        EXPECT_TRUE(fs::is_directory(host));
        EXPECT_TRUE(fs::is_empty(host));
      } else {
        // The whole content is compared, so a lost line end, a stray blank or a join in the wrong
        // order is caught.
        EXPECT_EQ(dir.ReadFile(path), content);
      }
    }
  }
}

TEST(ShellCommands, MoveReportsEachFileWithItsFullDosPath) {
  fixture::DoorDir dir;
  dir.WriteFile("OUT/PKT.SU1", "p");
  dir.MakeDir("answ0003");
  std::string dosDir;
  ASSERT_EQ(platform::dos::DosPathOf(dir.path(), dosDir), platform::kDosOk);
  fixture::RunResult r =
      fixture::Run("COMMAND.COM", {"/C", "move OUT\\PKT.* answ0003"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // The directory typed as "answ0003" comes back in capitals, as part of a full DOS path. dosDir
  // has no final backslash, so one is added before each name.
  EXPECT_EQ(r.out, dosDir + "\\OUT\\PKT.SU1 => " + dosDir + "\\ANSW0003\\PKT.SU1 [ok]\r\n");
}

// The copy directory and the programs a sysop names in answer.cfg by C: paths whose
// names are no 8.3 names: found as the host spells them.
TEST(ShellCommands, CPathsWithHostNamesReachTheirDirectoriesAndPrograms) {
  fixture::DoorDir dir;
  dir.WriteFile("answ0001/PKT.SU1", "packet");
  dir.MakeDir("copies-for-the-sysop");
  dir.WriteFile("transfer-programs/send-it", "#!/bin/sh\necho sent \"$1\"\n");
  // The file is started as a host program and needs the execute permission, which a later step
  // depends on.
  fs::permissions(dir.Host("transfer-programs/send-it"), fs::perms::owner_all);
  std::string host = dir.path();
  // Turns the host path into DOS form by changing the separators alone: "/tmp/x" becomes "\tmp\x",
  // and with "C:" in front it names the same place. The long names keep their host spelling, which
  // is the point of the test.
  for (char& c : host)
    if (c == '/') c = '\\';
  fixture::RunResult r = fixture::Run(
      "COMMAND.COM", {"/C", "copy answ0001\\PKT.SU1 C:" + host + "\\copies-for-the-sysop"},
      dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(dir.ReadFile("copies-for-the-sysop/PKT.SU1"), "packet");
  // The program is named by its full path, has no extension and is in no PATH directory. "/Z" must
  // arrive as its first argument and not be taken for a switch of the interpreter.
  r = fixture::Run("COMMAND.COM", {"/C", "C:" + host + "\\transfer-programs\\send-it /Z"},
                   dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "sent /Z\n");
}

// Without an argument, cd prints the directory and changes nothing. The expected text is the DOS
// form of the directory in which the interpreter was started.
TEST(ShellCommands, CdShowsTheCurrentDirectory) {
  fixture::DoorDir dir;
  std::string dosDir;
  ASSERT_EQ(platform::dos::DosPathOf(dir.path(), dosDir), platform::kDosOk);
  fixture::RunResult r = fixture::Run("COMMAND.COM", {"/c", "cd"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dosDir + "\r\n");
}

TEST(ShellCommands, SetListsTheEnvironmentWithComspec) {
  fixture::DoorDir dir;
  fixture::RunResult r =
      fixture::Run("COMMAND.COM", {"/C", "set"}, dir.path(), {{"ShellTestVar", "x y"}});
  EXPECT_EQ(r.exitCode, 0);
  // The name is passed in mixed case and listed in capitals, while its value keeps its case and
  // its blank. The line end in front of the name makes sure the match starts a line and is not the
  // tail of a longer name.
  EXPECT_NE(r.out.find("\r\nSHELLTESTVAR=x y\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COMSPEC="), std::string::npos) << r.out;
}

TEST(ShellCommands, TheCommandLineMayFollowTheSwitchInOneWordOrSeveral) {
  fixture::DoorDir dir;
  // The first word holds both the switch and the start of the command. The remaining words are
  // joined to it with blanks, which gives "echo split words".
  fixture::RunResult r = fixture::Run("COMMAND.COM", {"/cecho", "split", "words"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "split words\r\n");
}

}  // namespace
