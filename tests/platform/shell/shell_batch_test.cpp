// COMMAND.COM running batch files and host programs: %0-%9, labels and GOTO, IF, ECHO,
// separator lines, the answer.bat that ansbatch writes run against a stand-in packer,
// and a host program's exit code passed through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/dos/dos.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// A shell script the interpreter finds on PATH as a host program.
void WriteScript(fixture::DoorDir& dir, const std::string& relative, const std::string& body) {
  // The shebang line is added here, so a caller passes the commands alone. The mode change is what
  // lets the file run: NOTEXEC.COM, in a test below, goes without it and is expected to be
  // refused.
  dir.WriteFile(relative, "#!/bin/sh\n" + body);
  chmod(dir.Host(relative).c_str(), 0755);
}

// The test's directory goes in front so that its scripts win over host programs of the same name.
// The host's own PATH has to follow, because the scripts call tools such as ls, sort and tr. With
// PATH unset, the result is the directory, a colon and "/usr/bin:/bin".
std::string PathWith(const fixture::DoorDir& dir, const std::string& relative) {
  const char* host = std::getenv("PATH");
  return dir.Host(relative) + ":" + (host != nullptr ? host : "/usr/bin:/bin");
}

// The whole command line travels as one argument after /C, so splitting it into words and handling
// its quotes is left to the interpreter. The door directory is the current directory, which is why
// tests can name batch files without a path.
fixture::RunResult Shell(const fixture::DoorDir& dir, const std::string& line,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return fixture::Run("COMMAND.COM", {"/C", line}, dir.path(), env);
}

TEST(ShellBatch, ArgumentsLabelsAndEchoOff) {
  fixture::DoorDir dir;
  // Each line adds one rule. %3 has no argument and becomes empty, so the first echo ends in "[]".
  // The redirection after rem makes no file, and the lone ";" prints nothing. "%%" gives a single
  // percent sign. GREETING is set in capitals and read in small letters, on a line that ends in a
  // bare LF. "goto :END" must reach ":end" in spite of its colon and its case.
  dir.WriteFile("test.bat",
                "@echo off\r\n"
                "echo %0 %1 %2 [%3]\r\n"
                "rem a remark >remark.txt\r\n"
                ";\r\n"
                "goto later\r\n"
                "echo skipped\r\n"
                ":later\r\n"
                "echo 100%% sure\r\n"
                "set GREETING=hey there\r\n"
                "echo %greeting%!\n"
                "goto :END\r\n"
                "echo skipped too\r\n"
                ":end\r\n");
  fixture::RunResult r = Shell(dir, "test.bat one two");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "test.bat one two []\r\n100% sure\r\nhey there!\r\n");
  EXPECT_FALSE(dir.Exists("remark.txt"));
}

TEST(ShellBatch, FoundWithoutItsExtensionAndEchoingItsLines) {
  fixture::DoorDir dir;
  dir.WriteFile("GO.BAT", "echo hi\r\n");
  std::string dosDir;
  ASSERT_EQ(platform::dos::DosPathOf(dir.path(), dosDir), platform::kDosOk);
  fixture::RunResult r = Shell(dir, "go");
  EXPECT_EQ(r.exitCode, 0);
  // Nothing turned ECHO off, so the batch line itself appears first, behind a prompt made of the
  // current directory and ">", and its output follows.
  EXPECT_EQ(r.out, dosDir + ">echo hi\r\nhi\r\n");
}

TEST(ShellBatch, ResultOfTheLastCommand) {
  struct Row {
    const char* name;
    const char* batch;
    int exitCode;
    const char* out;
  };
  // The exit code is that of the last command that really ran: after "@nosuch" the separator
  // leaves 1 in place, while a good echo brings it back to 0. Exit, a missing label and a chained
  // batch file each keep the line after them from running, so "after" and "back" must not show up
  // in the output.
  const Row rows[] = {
      {"a failing command, then a separator line", "@nosuch\r\n;\r\n", 1,
       "Bad command or file name\r\n"},
      {"a failing command, then a good one", "@nosuch\r\n@echo ok\r\n", 0,
       "Bad command or file name\r\nok\r\n"},
      {"exit ends the batch file", "@exit 3\r\n@echo after\r\n", 3, ""},
      {"a missing label", "@goto nowhere\r\n@echo after\r\n", 1, "Label not found\r\n"},
      {"another batch file takes over for good", "@chained\r\n@echo back\r\n", 0, "chained\r\n"},
      {"shift moves the arguments", "@shift\r\n@echo %0 %1\r\n", 0, "a b\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture::DoorDir dir;
    dir.WriteFile("run.bat", row.batch);
    dir.WriteFile("chained.bat", "@echo chained\r\n");
    // The two arguments matter to the shift row alone: %0 %1 %2 start as "run a b", and after one
    // shift %0 is "a" and %1 is "b".
    fixture::RunResult r = Shell(dir, "run a b");
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(r.out, row.out);
  }
}

TEST(ShellBatch, HostProgramsAndTheirResults) {
  fixture::DoorDir dir;
  // The three scripts make results visible: one exits with the code it is given, one ends itself
  // by signal 15, and one prints each argument in brackets, so a wrong split or a lost quote shows
  // in the output.
  WriteScript(dir, "BIN/exits", "exit \"$1\"\n");
  WriteScript(dir, "BIN/killself", "kill -TERM $$\n");
  WriteScript(dir, "BIN/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n");
  dir.WriteFile("BIN/NOTEXEC.COM", "not a program");
  const std::vector<std::pair<std::string, std::string>> env = {{"PATH", PathWith(dir, "BIN")}};
  struct Row {
    const char* line;
    int exitCode;
    const char* out;
  };
  // A program ended by a signal has no exit code of its own; the interpreter is expected to report
  // 128 plus the signal number, here 143. "EXITS 5" must find the script named in small letters.
  // The args row ends in a bare LF because the script's own output is passed on unchanged.
  const Row rows[] = {
      {"exits 0", 0, ""},
      {"exits 42", 42, ""},
      {"EXITS 5", 5, ""},
      {"killself", 128 + 15, ""},
      {"args /P=John_Smith /DA \"two words\"", 0, "[/P=John_Smith][/DA][two words]\n"},
      {"notexec", 1, "Bad command or file name\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    fixture::RunResult r = Shell(dir, row.line, env);
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(r.out, row.out);
  }
}

// A sysop's PATH names directories as the host does, long names and blanks included:
// the interpreter searches them, and the program it starts gets them back in its PATH.
TEST(ShellBatch, ProgramsInLongNamedPathDirectoriesAreFound) {
  fixture::DoorDir dir;
  WriteScript(dir, "Sysop Tools/bin-dir/hello", "echo \"found:$PATH\"\n");
  const fixture::RunResult r =
      Shell(dir, "hello", {{"PATH", PathWith(dir, "Sysop Tools/bin-dir")}});
  EXPECT_EQ(r.exitCode, 0);
  // The colon after the directory proves that the blank did not cut the entry short and that it is
  // still a complete entry, the first one, as PathWith placed it.
  EXPECT_TRUE(r.out.starts_with("found:" + dir.Host("Sysop Tools/bin-dir") + ":")) << r.out;
}

TEST(ShellBatch, ChildGetsTheHostEnvironmentWithComspecAndOnlyItsStandardHandles) {
  fixture::DoorDir dir;
  // The descriptor list is printed last, and tr turns its line ends into blanks, so the output
  // ends without a newline. The final check relies on that order.
  WriteScript(dir, "BIN/showenv",
              "echo \"COMSPEC=$COMSPEC\"\necho \"PATH=$PATH\"\necho \"MINE=$MINE\"\n"
              "ls /proc/self/fd | sort -n | tr '\\n' ' '\n");
  // MINE is set inside the batch file and not by the test, so finding it in the script's output
  // shows that SET reaches the programs started later.
  dir.WriteFile("run.bat", "@set MINE=from batch\r\n@showenv\r\n");
  const std::string path = PathWith(dir, "BIN");
  fixture::RunResult r = Shell(dir, "run", {{"PATH", path}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("COMSPEC=Z:\\COMMAND.COM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PATH=" + dir.Host("BIN") + ":"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MINE=from batch\n"), std::string::npos) << r.out;
  // ls's own listing descriptor is the fourth; nothing of the interpreter's leaks in.
  EXPECT_TRUE(r.out.ends_with("\n0 1 2 3 ")) << r.out;
}

// IF as DOS 5 has it, in a batch file and on the /C line: EXIST finds ordinary files and
// devices (so DIR\NUL tells a directory), NOT, ERRORLEVEL, "==", one IF after another,
// and a GOTO as IF's command.
TEST(ShellBatch, IfConditions) {
  fixture::DoorDir dir;
  dir.WriteFile("a.txt", "a");
  dir.MakeDir("answ0001");
  dir.WriteFile("answ0002", "a file, not a directory");
  dir.WriteFile("test.bat",
                "@echo off\r\n"
                "if exist a.txt echo 1 file\r\n"
                "if exist A.TXT echo 2 any case\r\n"
                "if exist *.txt echo 3 pattern\r\n"
                "if exist nosuch.txt echo no 4\r\n"
                "if exist answ0001 echo no 5 a directory is no file\r\n"
                "if exist answ0001\\nul echo 6 directory\r\n"
                "if exist answ0002\\NUL echo no 7 a file is no directory\r\n"
                "if exist answ0009\\NUL echo no 8\r\n"
                "IF NOT EXIST answ0009\\NUL echo 9 not\r\n"
                "if exist a.txt if not exist b.txt echo 10 both\r\n"
                "if exist a.txt if exist b.txt echo no 11\r\n"
                "if %1==one echo 12 equal\r\n"
                "if not %1 == two echo 13 not equal\r\n"
                "if One==one echo no 14 case counts\r\n"
                "if not exist answ0009\\NUL goto skip\r\n"
                "echo no 15\r\n"
                ":skip\r\n"
                "nosuch\r\n"
                "if errorlevel 2 echo no 17\r\n"
                "if not errorlevel 1 echo no 18\r\n"
                "if errorlevel 1 echo 16 level\r\n"
                "if exist\r\n"
                "if errorlevel x echo no 19\r\n"
                "echo end\r\n");
  const fixture::RunResult r = Shell(dir, "test.bat one");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "1 file\r\n2 any case\r\n3 pattern\r\n6 directory\r\n9 not\r\n10 both\r\n"
            "12 equal\r\n13 not equal\r\nBad command or file name\r\n16 level\r\n"
            "Syntax error\r\nSyntax error\r\nend\r\n");

  // On the /C line a redirection belongs to IF's command: nothing is created when the
  // condition fails.
  EXPECT_EQ(Shell(dir, "if exist nosuch.txt echo hi >made.txt").exitCode, 0);
  EXPECT_FALSE(dir.Exists("made.txt"));
  EXPECT_EQ(Shell(dir, "if exist answ0001\\NUL echo hi >made.txt").exitCode, 0);
  EXPECT_EQ(dir.ReadFile("made.txt"), "hi \r\n");
  EXPECT_EQ(Shell(dir, "IF").out, "Syntax error\r\n");
  std::string many;
  for (int i = 0; i < 12000; ++i) many += "if a==a @";
  EXPECT_EQ(Shell(dir, many + "echo deep").out, "deep\r\n");
  EXPECT_EQ(Shell(dir, "if not exist answ0009\\NUL md answ0009").exitCode, 0);
  EXPECT_TRUE(fs::is_directory(dir.Host("answ0009")));
}

// GOTO takes the first of equal labels, as DOS does, and a batch of thousands of labels
// (answer.bat has one per user) runs its jumps without reading the file again each time.
TEST(ShellBatch, GotoTakesTheFirstOfEqualLabelsInALongBatch) {
  fixture::DoorDir dir;
  std::string batch =
      "@echo off\r\ngoto twice\r\n:twice\r\necho first\r\ngoto L0\r\n:twice\r\n"
      "echo second\r\n";
  constexpr int kLabels = 20000;
  for (int i = 0; i < kLabels; ++i) {
    batch +=
        "goto L" + std::to_string(i + 1) + "\r\necho skipped\r\n:L" + std::to_string(i) + "\r\n";
  }
  batch += ":L" + std::to_string(kLabels) + "\r\necho done\r\n";
  dir.WriteFile("long.bat", batch);
  const fixture::RunResult r = Shell(dir, "long");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "first\r\ndone\r\n");
}

// The nightly batch as ansbatch writes it, run by COMMAND.COM with a stand-in packer that
// leaves two packets per call, each holding its user's name. In the middle things go
// wrong: a mailbox that vanishes while its user is packed, a packer that fails, a move
// that fails for one packet, a mailbox that became a file after ansbatch ran, leftovers
// of an earlier night. Each mailbox ends up with its owner's packets only; what belongs
// to nobody that can be told waits in ANSWHOLD.
TEST(ShellBatch, TheNightlyBatchKeepsEveryUsersPacketsApart) {
  fixture::DoorDir dir;
  dir.WriteUsers({{"Ann Lee", 1},     // 1: two packets into answ0001
                  {"Bob Nobox", 1},   // 2: no mailbox: left out by ansbatch
                  {"Cy Vanish", 1},   // 3: the mailbox goes while the packer runs
                  {"Dee Fails", 1},   // 4: the packer fails after writing its packets
                  {"Eve Stuck", 1},   // 5: one packet cannot be moved into answ0005
                  {"Fay Filed", 1},   // 6: answ0006 became a file after ansbatch ran
                  {"Gus Off", 0},     // 7: vacation mail off
                  {"Hal Last", 1}});  // 8: two packets into answ0008
  dir.MakeDir("OUT");
  for (const uint32_t user : {1u, 3u, 4u, 5u, 6u, 8u}) dir.MakeMailbox(user);
  dir.MakeDir("answ0005/PKT.MO1");  // a directory where a packet would go
  dir.WriteFile("OUT/PKT.FR9", "a packet of an earlier night");
  std::string outDos;
  ASSERT_EQ(platform::dos::DosPathOf(dir.Host("OUT"), outDos), platform::kDosOk);
  dir.WriteAnswerCfg({outDos + "\\", "PKT", "sz *P", "sz *P", "sz *P", "C:\\TMP"});
  WriteScript(dir, "BIN/kivo",
              "user=${1#/P=}\n"
              "echo \"$user\" >> \"$KIVO_LOG\"\n"
              "printf '%s' \"$user\" > \"$KIVO_OUT/PKT.SU1\"\n"
              "printf '%s' \"$user\" > \"$KIVO_OUT/PKT.MO1\"\n"
              "case \"$user\" in\n"
              "  Cy_Vanish) rmdir answ0003;;\n"
              "  Dee_Fails) exit 3;;\n"
              "esac\n"
              "exit 0\n");
  const fixture::RunResult built = fixture::Run("ansbatch", {}, dir.path());
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.err, "Skipped user 2 (no mailbox directory answ0002): Bob Nobox\r\n");
  fs::remove(dir.Host("answ0006"));
  dir.WriteFile("answ0006", "the sysop's file");

  const std::vector<std::pair<std::string, std::string>> env = {{"PATH", PathWith(dir, "BIN")},
                                                                {"KIVO_LOG", dir.Host("kivo.log")},
                                                                {"KIVO_OUT", dir.Host("OUT")}};
  const fixture::RunResult r = Shell(dir, "answer.bat", env);
  const std::string trace = dir.ReadFile("answer.bat") + r.out;
  // Fay is not packed: her mailbox is no directory when her turn comes.
  EXPECT_EQ(dir.ReadFile("kivo.log"), "Ann_Lee\nCy_Vanish\nDee_Fails\nEve_Stuck\nHal_Last\n")
      << trace;
  for (const auto& [mailbox, owner] : std::vector<std::pair<std::string, std::string>>{
           {"answ0001", "Ann_Lee"}, {"answ0004", "Dee_Fails"}, {"answ0008", "Hal_Last"}}) {
    SCOPED_TRACE(mailbox);
    EXPECT_EQ(dir.ReadFile(mailbox + "/PKT.SU1"), owner) << trace;
    EXPECT_EQ(dir.ReadFile(mailbox + "/PKT.MO1"), owner) << trace;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Host(mailbox)), {}), 2) << trace;
  }
  EXPECT_EQ(dir.ReadFile("answ0005/PKT.SU1"), "Eve_Stuck") << trace;
  EXPECT_TRUE(fs::is_empty(dir.Host("answ0005/PKT.MO1"))) << trace;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Host("answ0005")), {}), 2) << trace;
  EXPECT_FALSE(fs::exists(dir.Host("answ0003"))) << trace;
  EXPECT_EQ(dir.ReadFile("answ0006"), "the sysop's file");
  // Held: the earlier night's packet, whose owner nobody can tell; under their owners'
  // mailbox names Cy's two (his mailbox had gone) and Eve's one that could not be moved.
  std::vector<std::string> held;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Host("ANSWHOLD"))) {
    if (!entry.is_regular_file()) continue;
    held.push_back(fs::relative(entry.path(), dir.Host("ANSWHOLD")).string() + "=" +
                   fixture::ReadHostFile(entry.path().string()));
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{
                      "PKT.FR9=a packet of an earlier night", "answ0003/PKT.MO1=Cy_Vanish",
                      "answ0003/PKT.SU1=Cy_Vanish", "answ0005/PKT.MO1=Eve_Stuck"}))
      << trace;
  EXPECT_TRUE(fs::is_empty(dir.Host("OUT"))) << trace;
}

// Where ANSWHOLD cannot be made (a file stands in its name), no user is packed while
// packets lie in the outbound directory: nothing goes with another user's mail, and the
// sysop's file stays.
TEST(ShellBatch, WithoutAHoldingDirectoryLeftoversStopThePacking) {
  fixture::DoorDir dir;
  dir.WriteUsers({{"Ann Lee", 1}, {"Bo Two", 1}});
  dir.MakeDir("OUT");
  dir.MakeMailbox(1);
  dir.MakeMailbox(2);
  dir.WriteFile("ANSWHOLD", "the sysop's file");
  dir.WriteFile("OUT/PKT.FR9", "left over");
  std::string outDos;
  ASSERT_EQ(platform::dos::DosPathOf(dir.Host("OUT"), outDos), platform::kDosOk);
  dir.WriteAnswerCfg({outDos + "\\", "PKT"});
  WriteScript(dir, "BIN/kivo", "echo \"$1\" >> \"$KIVO_LOG\"\n");
  ASSERT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  const fixture::RunResult r = Shell(
      dir, "answer.bat", {{"PATH", PathWith(dir, "BIN")}, {"KIVO_LOG", dir.Host("kivo.log")}});
  EXPECT_FALSE(dir.Exists("kivo.log")) << r.out;
  EXPECT_EQ(dir.ReadFile("ANSWHOLD"), "the sysop's file");
  EXPECT_EQ(dir.ReadFile("OUT/PKT.FR9"), "left over");
  EXPECT_TRUE(fs::is_empty(dir.Host("answ0001")));
  EXPECT_TRUE(fs::is_empty(dir.Host("answ0002")));
}

// The local-mode copy of the door: "copy answXXXX\NAME DIR" through COMSPEC /c.
TEST(ShellBatch, CopiesAPacketTheWayTheLocalModeDoes) {
  fixture::DoorDir dir;
  dir.MakeMailbox(1, {{"PKT.SU1", 321}});
  dir.MakeDir("TMP");
  std::string tmpDos;
  ASSERT_EQ(platform::dos::DosPathOf(dir.Host("TMP"), tmpDos), platform::kDosOk);
  fixture::RunResult r =
      fixture::Run("COMMAND.COM", {"/c", "copy answ0001\\PKT.SU1 " + tmpDos}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "        1 file(s) copied\r\n");
  EXPECT_EQ(fs::file_size(dir.Host("TMP/PKT.SU1")), 321u);
  fixture::RunResult missing =
      fixture::Run("COMMAND.COM", {"/c", "copy answ0001\\PKT.MO9 " + tmpDos}, dir.path());
  // For the missing packet any nonzero code will do; the exact code and message are checked in the
  // command table of the other test file.
  EXPECT_NE(missing.exitCode, 0);
}

}  // namespace
