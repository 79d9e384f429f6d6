// The program set as a sysop gets it: installed with CMake's own install step, asked for
// --help and --version without a file touched, answer.bat run nightly by the installed
// interpreter with the crontab line the README gives, and what the sysop is told when a
// log cannot be written beside the program or a line setting is not understood.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrograms[] = {"ansdoor",     "ansbatch", "anssync",
                                     "COMMAND.COM", "anssend",  "answatch"};

// Every entry below root with its size, modification time and bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string state =
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      state += ":" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries[entry.path().string()] = state;
  }
  return entries;
}

// A door directory in which each tool has work to do: a mailbox whose owner's vacation
// flag is off (anssync would rewrite users.dat), answer.cfg for ansbatch.
void FillDoorDir(const std::string& path, const std::string& outbound) {
  fixture::DoorDir dir(path);
  dir.WriteUsers({{"John Smith", 0, 1, 'z'}, {"Mary Jones", 1, 1, 'z'}});
  dir.MakeMailbox(1);
  dir.MakeMailbox(2);
  dir.WriteAnswerCfg({"C:" + outbound + "\\", "PKT", "anssend /X <COM*P >COM*P",
                      "anssend /Y <COM*P >COM*P", "anssend /Z <COM*P >COM*P", "C:\\TMP\\"});
  dir.WriteDorinfo(fixture::Dorinfo{});
  dir.WriteExitInfo(fixture::ExitInfo{});
}

TEST(SysopPrograms, HelpAndVersionTouchNoFile) {
  testsupport::DosTempDir door;
  FillDoorDir(door.host(), "\\KIVO\\OUT");
  const auto before = Snapshot(door.host());
  for (const std::string program : {"ansdoor", "ansbatch", "anssync", "anssend", "answatch"}) {
    for (const std::string option : {"--help", "--version"}) {
      SCOPED_TRACE(program + " " + option);
      const fixture::RunResult r = fixture::Run(program, {option}, door.host());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      if (option == "--help") {
        EXPECT_EQ(r.out.rfind("usage: " + program, 0), 0u) << r.out;
      } else {
        EXPECT_EQ(r.out, program + " 2.50\n");
      }
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(Snapshot(door.host()), before);
  // Other arguments stay ignored: anssync still does its job.
  EXPECT_EQ(fixture::Run("anssync", {"--verbose"}, door.host()).out.find("Updated "), 0u);
}

// --help fits a terminal of 80 columns and says what a sysop sets today: every drop
// file, every form of the caller's line, where the sysop's screen goes.
TEST(SysopPrograms, EveryHelpFitsEightyColumnsAndIsCurrent) {
  testsupport::DosTempDir door;
  const std::map<std::string, std::vector<std::string>> named = {
      {"ansdoor",
       {"DORINFO1.DEF",
        "DORINFO<n>.DEF",
        "EXITINFO.BBS",
        "DOOR32.SYS",
        "DOOR.SYS",
        "stdio",
        "fd:N",
        "tty:/dev/ttyS0",
        "connect:[HOST:]PORT",
        "connect:/PATH.sock",
        "dropfile",
        ",telnet",
        ",iac",
        ",utf8",
        "VDOS_CONSOLE",
        "/dev/pts/",
        "none",
        "/N<node>",
        "/DEBUG",
        "/COM<n>=",
        "/CONSOLE=",
        "/DRIVE<L>=",
        "/CLOCK="}},
      {"ansbatch", {"answer.cfg", "users.dat", "answer.bat", "COMMAND.COM /c answer.bat"}},
      {"anssync", {"users.dat", "answXXXX", "Updated"}},
      {"anssend", {"/X", "/Y", "/Z", "/E", "answer.bew", "sz"}},
      {"COMMAND.COM", {"/c", "answer.bat", "MOVE", "GOTO"}},
      {"answatch", {"--dir", "--read-only", "Ctrl-]", "VDOS_WATCHDIR"}},
  };
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const fixture::RunResult r = fixture::Run(program, {"--help"}, door.host());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(std::string("usage: ") + program, 0), 0u) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    size_t start = 0;
    while (start < r.out.size()) {
      const size_t end = r.out.find('\n', start);
      const std::string line = r.out.substr(start, end - start);
      EXPECT_LE(line.size(), 80u) << line;
      EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << line;
      start = end + 1;
    }
    for (const std::string& text : named.at(program))
      EXPECT_NE(r.out.find(text), std::string::npos) << text << " is not in\n" << r.out;
  }
  EXPECT_TRUE(fs::is_empty(door.host()));
  // After /c, --help belongs to the command line the interpreter runs.
  const fixture::RunResult echo =
      fixture::Run("COMMAND.COM", {"/c", "echo", "--help"}, door.host());
  EXPECT_EQ(echo.exitCode, 0) << echo.err;
  EXPECT_EQ(echo.out, "--help\r\n");
  EXPECT_EQ(fixture::Run("COMMAND.COM", {"--version"}, door.host()).out, "COMMAND.COM 2.50\n");
}

TEST(SysopPrograms, TheDemoBuilderMakesNoDirectoryNamedLikeAnOption) {
  testsupport::DosTempDir dir;
  const fixture::RunResult r = fixture::Run("ans_make_demo", {"--help"}, dir.host());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("usage: ans_make_demo DIR"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.host()));
}

// cmake --install into a prefix; the installed interpreter runs answer.bat from cron.
TEST(SysopPrograms, InstalledTreeRunsTheNightlyBatchFromCron) {
  const fs::path build = fs::path(fixture::BinPath("ansdoor")).parent_path().parent_path();
  if (!fs::exists(build / "cmake_install.cmake")) GTEST_SKIP() << "no install script in " << build;
  testsupport::DosTempDir prefix;
  const fixture::RunResult install = fixture::Run(
      "/usr/bin/env", {"cmake", "--install", build.string(), "--prefix", prefix.host()},
      prefix.host());
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const fs::path path = fs::path(prefix.host()) / "bin" / program;
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(access(path.c_str(), X_OK), 0);
  }
  // What a sysop reads and starts from, where man and the doc tree look.
  for (const char* page : kPrograms) {
    SCOPED_TRACE(page);
    const std::string man = prefix.Host(std::string("share/man/man1/") + page + ".1");
    ASSERT_TRUE(fs::is_regular_file(man));
    EXPECT_EQ(prefix.Read(std::string("share/man/man1/") + page + ".1").rfind(".TH ", 0), 0u);
    if (access("/usr/bin/groff", X_OK) == 0) {
      // Roff that groff warns about renders wrong somewhere.
      const fixture::RunResult roff =
          fixture::Run("/usr/bin/groff", {"-man", "-z", "-ww", "-Tutf8", man}, prefix.host());
      EXPECT_EQ(roff.exitCode, 0);
      EXPECT_EQ(roff.err, "");
    }
  }
  for (const char* doc : {"SETUP.md", "README.md", "examples/answer.cfg", "examples/answer.hlp"})
    EXPECT_TRUE(fs::is_regular_file(prefix.Host(std::string("share/doc/ansdoor/") + doc))) << doc;
  // The sample answer.cfg is one the tools take as it is: a DOS form of a host directory.
  EXPECT_EQ(prefix.Read("share/doc/ansdoor/examples/answer.cfg").rfind("C:\\srv\\", 0), 0u);

  // The mail system's packer, on the PATH cron gives, leaves a packet per call.
  char outbound[] = "/tmp/kivo-outbound-XXXXXX";
  ASSERT_NE(mkdtemp(outbound), nullptr);
  testsupport::DosTempDir tools;
  tools.Write("kivo", std::string("#!/bin/sh\necho \"$1\" > ") + outbound + "/PKT.SU1\n");
  fs::permissions(tools.Host("kivo"), fs::perms::owner_all);
  testsupport::DosTempDir door;
  std::string outboundDos = outbound;
  for (char& c : outboundDos)
    if (c == '/') c = '\\';
  FillDoorDir(door.host(), outboundDos);

  // The crontab line of the README, run as cron runs it: sh -c with a bare environment.
  const std::string bin = prefix.host() + "/bin";
  const std::string line = "cd " + door.host() + " && " + bin + "/ansbatch && " + bin +
                           "/COMMAND.COM /c answer.bat >> answer-nightly.log 2>&1";
  const fixture::RunResult cron =
      fixture::Run("/usr/bin/env",
                   {"-i", "HOME=/root", "SHELL=/bin/sh", "PATH=" + tools.host() + ":/usr/bin:/bin",
                    "/bin/sh", "-c", line},
                   "/");
  EXPECT_EQ(cron.exitCode, 0) << door.Read("answer-nightly.log");
  EXPECT_EQ(door.Read("answ0002/PKT.SU1").rfind("/P=Mary_Jones", 0), 0u)
      << door.Read("answer.bat") << door.Read("answer-nightly.log");
  EXPECT_FALSE(fs::exists(std::string(outbound) + "/PKT.SU1"));
  fs::remove_all(outbound);

  // Installed, the door finds the interpreter beside it; --help still touches nothing.
  const fixture::RunResult help = fixture::Run(bin + "/ansdoor", {"--help"}, door.host());
  EXPECT_EQ(help.exitCode, 0);
}

// The program in a directory where its error log cannot be written (here a directory
// stands where the log would be): the log goes to the door directory with its
// specified lines, and standard error says where.
TEST(SysopPrograms, AnErrorLogThatCannotBeWrittenBesideTheProgramGoesToTheDoorDirectory) {
  testsupport::DosTempDir bin;
  testsupport::DosTempDir door;
  const std::string program = fixture::CopyProgram("ansdoor", bin.host());
  fs::create_directory(bin.Host("ERROR001.ERR"));
  const fixture::RunResult r =
      fixture::Run(program, {}, door.host(),
                   {{"VDOS_CONSOLE", "none"}, {"VDOS_CLOCK", "virtual,2026-12-22T02:12:00"}});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(door.Read("ERROR001.ERR")
                .rfind("Error Log Generated by  On Node 001\r\n \r\n"
                       " ! 12-22-26  02:12:00   Cannot Find Dorinfo1.Def\r\n",
                       0),
            0u);
  EXPECT_NE(r.err.find("ERROR001.ERR cannot be written beside the program in " +
                       fs::canonical(bin.host()).string() + "; written in the door directory " +
                       fs::canonical(door.host()).string()),
            std::string::npos)
      << r.err;
}

// The door started under the interpreter's name is COMMAND.COM (what Z: runs when no
// COMMAND.COM lies beside a door copied alone).
TEST(SysopPrograms, TheDoorStartedAsCommandComIsTheInterpreter) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash (exec -a) is not installed";
  testsupport::DosTempDir dir;
  fixture::CopyProgram("ansdoor", dir.host());
  // argv[0] COMMAND.COM, as Z: starts it; no COMMAND.COM file anywhere beside it.
  const fixture::RunResult r = fixture::Run(
      "/bin/bash", {"-c", "exec -a COMMAND.COM ./ansdoor /c 'echo carried & more'"}, dir.host());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "carried & more\r\n");
  // Started again from inside through Z:, where only the door itself stands for it.
  const fixture::RunResult nested = fixture::Run(
      "/bin/bash", {"-c", "exec -a COMMAND.COM ./ansdoor /c 'Z:\\COMMAND.COM /c exit 7'"},
      dir.host());
  EXPECT_EQ(nested.exitCode, 7) << nested.out << nested.err;
  EXPECT_FALSE(dir.Exists("COMMAND.COM"));
}

// A program directory whose DOS form is longer than ProgramDir holds (67): the logs
// still land beside the program, the debug log among them.
TEST(SysopPrograms, ALongProgramDirectoryKeepsItsLogsBesideTheProgram) {
  testsupport::DosTempDir root;
  testsupport::DosTempDir door;
  const std::string bin = root.Host("PROGRAMS/ANSWER/DOORS/VACATION/BINARIES/RELEASE/LATEST/X86");
  fs::create_directories(bin);
  ASSERT_GT(bin.size(), 67u);
  fixture::CopyProgram("ansdoor", bin);
  const fixture::RunResult r =
      fixture::Run(bin + "/ansdoor", {}, door.host(),
                   {{"VDOS_CONSOLE", "none"}, {"VDOS_CLOCK", "skip"}, {"BV_DEBUG", "ON"}});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_TRUE(fs::exists(bin + "/ERROR001.ERR")) << r.err;
  EXPECT_TRUE(fs::exists(bin + "/DEBUG001.BVK")) << r.err;
  EXPECT_FALSE(door.Exists("ERROR001.ERR"));
}

TEST(SysopPrograms, SettingsNotUnderstoodAreNamed) {
  testsupport::DosTempDir door;
  FillDoorDir(door.host(), "\\KIVO\\OUT");
  // The door asks for its FOSSIL and ends without one.
  fixture::DoorDir(door.host()).WriteDorinfo(fixture::RemoteDorinfo());
  struct Case {
    std::string variable, value, told;
  };
  const std::vector<Case> cases = {
      {"VDOS_COM1", "tcp:2323", "VDOS_COM1=tcp:2323 is not understood"},
      {"VDOS_COM1", "fd:987", "the caller's line, descriptor 987, is not open"},
      {"VDOS_CONSOLE", "screen", "VDOS_CONSOLE: screen is not understood"},
      {"VDOS_DRIVE_E", "/no/such/dir", "VDOS_DRIVE_E=/no/such/dir: no such host directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    std::vector<std::pair<std::string, std::string>> env = {{"VDOS_CLOCK", "skip"},
                                                            {"VDOS_CONSOLE", "none"}};
    if (c.variable == "VDOS_CONSOLE") env.pop_back();
    env.emplace_back(c.variable, c.value);
    if (c.variable != "VDOS_COM1") env.emplace_back("VDOS_COM1", "stdio");
    const fixture::RunResult r = fixture::Run("ansdoor", {}, door.host(), env);
    EXPECT_NE(r.err.find("ansdoor: " + c.told), std::string::npos) << r.err;
  }
}

}  // namespace
