// COMMAND.COM running batch files and host programs: %0-%9, labels and GOTO, ECHO,
// separator lines, the answer.bat that ansbatch writes run against a fake packer, and
// a host program's exit code passed through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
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

// answer.bat as ansbatch writes it, run with a fake packer on PATH that records its
// arguments and leaves a packet for some users only.
TEST(ShellBatch, RunsTheAnswerBatchOfTheBatchBuilder) {
  fixture::DoorDir dir;
  // A user's place in this list gives the mailbox number. Bob, second and marked 0, gets no lines
  // in answer.bat, so the boxes needed are 1, 3 and 4.
  dir.WriteUsers({{"Ann Lee", 1}, {"Bob Stay", 0}, {"Cy Dee Ell", 1}, {"Dan Empty", 1}});
  dir.MakeDir("OUT");
  dir.MakeMailbox(1);
  dir.MakeMailbox(3);
  dir.MakeMailbox(4);
  std::string outDos;
  ASSERT_EQ(platform::dos::DosPathOf(dir.Host("OUT"), outDos), platform::kDosOk);
  dir.WriteAnswerCfg({outDos + "\\", "PKT", "sz *P", "sz *P", "sz *P", "C:\\TMP"});
  // The fake packer stores its first argument as the packet's content, so each packet tells which
  // call made it. The file name is the same every time, so each move must empty OUT before the
  // next call. For Dan_Empty it succeeds without writing, which leaves the last move nothing to
  // find.
  WriteScript(dir, "BIN/kivo",
              "echo \"$@\" >> \"$KIVO_LOG\"\n"
              "case \"$1\" in /P=Dan_Empty) exit 0;; esac\n"
              "printf '%s' \"$1\" > \"$KIVO_OUT/PKT.SU1\"\n");
  ASSERT_EQ(fixture::Run("ansbatch", {}, dir.path()).exitCode, 0);
  // The text is compared before it is run, so a change in what ansbatch writes fails here and not
  // as a puzzling result of a move.
  ASSERT_EQ(dir.ReadFile("answer.bat"), "kivo /P=Ann_Lee /DA\r\nmove " + outDos +
                                            "\\PKT.* answ0001\r\n;\r\n"
                                            "kivo /P=Cy_Dee_Ell /DA\r\nmove " +
                                            outDos +
                                            "\\PKT.* answ0003\r\n;\r\n"
                                            "kivo /P=Dan_Empty /DA\r\nmove " +
                                            outDos + "\\PKT.* answ0004\r\n;\r\n");
  // The log and output paths are given in host form because the script, run by /bin/sh, opens them
  // itself.
  const std::vector<std::pair<std::string, std::string>> env = {{"PATH", PathWith(dir, "BIN")},
                                                                {"KIVO_LOG", dir.Host("kivo.log")},
                                                                {"KIVO_OUT", dir.Host("OUT")}};
  fixture::RunResult r = Shell(dir, "answer.bat", env);
  EXPECT_EQ(dir.ReadFile("kivo.log"), "/P=Ann_Lee /DA\n/P=Cy_Dee_Ell /DA\n/P=Dan_Empty /DA\n");
  EXPECT_EQ(dir.ReadFile("answ0001/PKT.SU1"), "/P=Ann_Lee");
  EXPECT_EQ(dir.ReadFile("answ0003/PKT.SU1"), "/P=Cy_Dee_Ell");
  EXPECT_TRUE(fs::is_empty(dir.Host("answ0004")));
  EXPECT_TRUE(fs::is_empty(dir.Host("OUT")));
  // The last move found nothing: the separator line after it leaves that result.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("File not found - " + outDos + "\\PKT.*\r\n"), std::string::npos) << r.out;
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
