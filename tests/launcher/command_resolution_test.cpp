// Command resolution on real temporary directories: the command interpreter from
// COMSPEC, program names through the current directory, PATH and the extensions, and
// the path analyser's outputs and errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/command_resolution.h"
#include "launcher_fixture.h"
#include "platform/dos/critical_error_seam.h"
#include "platform/dos/dos.h"
#include "platform/memory/dos_memory.h"

namespace {

using launcher::CheckPath;
using launcher::PathParts;
using launcher::ResolveProgram;
namespace pathbit = launcher::pathbit;
using launchertest::LauncherTest;
using testsupport::DosTempDir;

// Drive 0 is the current drive. The result has no drive and no leading or trailing backslash,
// unlike DirOf.
std::string Current() {
  std::string dir;
  platform::dos::CurrentDirectory(0, dir);
  return dir;
}

// The temporary directory's DOS path without the drive ("\TMP\DTXXXXXX\").
std::string DirOf(const DosTempDir& dir) {
  // Drops the two characters of the drive, such as "C:", and keeps both outer backslashes.
  return dir.dos().substr(2);
}

class ResolveProgramTest : public LauncherTest {
 protected:
  void SetUp() override {
    // The base class goes first, so that its set-up cannot undo the environment set at the end of
    // this method.
    LauncherTest::SetUp();
    dir_.Write("ZIPPER.EXE", "x");
    // BOTH exists with two extensions, to show which one is tried first.
    dir_.Write("BOTH.COM", "x");
    dir_.Write("BOTH.EXE", "x");
    dir_.Write("GO.BAT", "x");
    dir_.Write("ODD.XYZ", "x");
    std::filesystem::create_directory(dir_.Host("TOOLS"));
    std::filesystem::create_directory(dir_.Host("PATHDIR"));
    dir_.Write("PATHDIR/ONLY.EXE", "x");
    // GO.COM lies only on PATH while GO.BAT is in the current directory, so the name GO shows
    // which is searched first.
    dir_.Write("PATHDIR/GO.COM", "x");
    // An empty entry and a rejected one are passed over on the way to PATHDIR.
    launcher::Lookup().OverrideEnvironment = {"PATH=;Q:\\NOWHERE;;" + dir_.dos() + "PATHDIR"};
  }

  DosTempDir dir_;
  // Declared after dir_ because it is built from it. Members are destroyed in reverse order, so
  // this one goes while the directory still exists.
  launchertest::ScopedCurrentDir cwd_{dir_.dos()};
};

TEST_F(ResolveProgramTest, KindsAndFullPaths) {
  struct Row {
    const char* name;
    // Expected result: 1 for a program, 2 for a batch file, 0 when nothing was found, and a
    // negative number for a path error.
    int16_t kind;
    const char* endsWith;  // nullptr: a path error emptied the name
  };
  // A search without a match leaves the name in the last directory tried, which is why ZIPPER.BAT
  // ends up under PATHDIR. Result -3 also keeps the full path, whereas -1, -2 and -4 empty the
  // name.
  const Row rows[] = {
      {"ZIPPER", 1, "\\ZIPPER.EXE"},
      {"zipper", 1, "\\zipper.EXE"},
      {"BOTH", 1, "\\BOTH.COM"},  // .COM before .EXE
      {"GO", 2, "\\GO.BAT"},      // the current directory before PATH's GO.COM
      {"GO.BAT", 2, "\\GO.BAT"},
      {"ZIPPER.BAT", 0, "\\PATHDIR\\ZIPPER.BAT"},  // only the exact file counts
      {"ODD.XYZ", 1, "\\ODD.XYZ"},                 // any other extension is a program
      {"ONLY", 1, "\\PATHDIR\\ONLY.EXE"},
      {"ONLY.EXE", 1, "\\PATHDIR\\ONLY.EXE"},
      {".\\ONLY", 0, "\\ONLY"},      // a directory was given: no PATH search
      {"C:ONLY", 0, "\\ONLY"},       // a drive was given: no PATH search
      {"TOOLS\\", -3, "\\TOOLS\\"},  // no file name
      {"*.EXE", -3, "\\*.EXE"},      // wildcards
      {"ZIP?ER", -3, "\\ZIP?ER"},
      {"Q:FILE", -1, nullptr},  // no drive Q on this machine
      {"1:FILE", -4, nullptr},
      {"NOSUCH\\X.EXE", -2, nullptr},
      {"...", -3, "C:\\"},  // names a directory, not a file
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // ResolveProgram rewrites its argument to the full path, so each case works on a copy.
    std::string name = row.name;
    EXPECT_EQ(ResolveProgram(name), row.kind);
    if (row.endsWith == nullptr) {
      EXPECT_EQ(name, "");
    } else {
      EXPECT_TRUE(name.ends_with(row.endsWith)) << name;
      EXPECT_TRUE(name.starts_with("C:\\")) << name;
    }
  }
}

TEST_F(ResolveProgramTest, EmptyNameNeedsAnInterpreter) {
  std::string name;
  EXPECT_EQ(ResolveProgram(name), launcher::kNoInterpreter);
  // The same empty name is passed again; only the known interpreter changes the result.
  launcher::Lookup().ComspecPath = "C:\\COMMAND.COM";
  EXPECT_EQ(ResolveProgram(name), launcher::kInterpreterOnly);
}

TEST_F(ResolveProgramTest, PathSearchKeepsTheNameOfTheFirstAnalysis) {
  // In lower case, while the file on disk is ONLY.EXE: the name found along PATH keeps the
  // spelling that was asked for.
  std::string name = "only.exe";
  ASSERT_EQ(ResolveProgram(name), 1);
  EXPECT_EQ(name, dir_.dos() + "PATHDIR\\only.exe");
  // Cuts the first and last backslash from DirOf, since Current returns neither: "\TMP\X\" becomes
  // "TMP\X".
  EXPECT_EQ(Current(), DirOf(dir_).substr(1, DirOf(dir_).size() - 2))
      << "current directory put back";
}

TEST_F(LauncherTest, ComspecResolution) {
  DosTempDir dir;
  std::filesystem::create_directory(dir.Host("BIN"));
  launchertest::ScopedCurrentDir cwd(dir.dos());
  struct Row {
    const char* name;
    bool commandHere;     // COMMAND.COM in the current directory
    bool commandOnPath;   // COMMAND.COM in BIN, which PATH names
    std::string comspec;  // "" = not set
    std::string path;     // expected ComspecPath
    std::string args;     // expected ComspecArgs
  };
  const std::string here = dir.dos() + "COMMAND.COM";
  const std::string onPath = dir.dos() + "BIN\\COMMAND.COM";
  // The path ends at the first blank or slash, even if a switch is glued on, and the arguments get
  // one trailing blank. A COMSPEC file that is missing falls back to the search for COMMAND.COM,
  // but an invalid drive leaves both results empty although the file is there.
  const Row rows[] = {
      {"unset, found here", true, true, "", here, ""},
      {"unset, found along PATH", false, true, "", onPath, ""},
      {"unset, nowhere", false, false, "", "", ""},
      {"with switches", false, true, "  " + onPath + " /E:512", onPath, "/E:512 "},
      {"switch glued on", false, true, onPath + "/E:512 /P", onPath, "/E:512 /P "},
      {"missing file falls back", true, false, dir.dos() + "BIN\\OTHER.COM", here, ""},
      {"invalid drive: no fallback", true, false, "Q:\\COMMAND.COM", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // remove only returns false for a file that is not there, so this also works in the first
    // round.
    std::filesystem::remove(dir.Host("COMMAND.COM"));
    std::filesystem::remove(dir.Host("BIN/COMMAND.COM"));
    if (row.commandHere) dir.Write("COMMAND.COM", "x");
    if (row.commandOnPath) dir.Write("BIN/COMMAND.COM", "x");
    // Forgets the interpreter found for the row before; ResolveComspec would otherwise keep it and
    // not look again.
    launcher::ResetLauncher();
    // The override replaces the whole DOS environment, so a row without a COMSPEC entry really has
    // none set.
    launcher::Lookup().OverrideEnvironment = {"PATH=" + dir.dos() + "BIN"};
    if (!row.comspec.empty())
      launcher::Lookup().OverrideEnvironment.push_back("COMSPEC=" + row.comspec);
    launcher::ResolveComspec();
    EXPECT_EQ(launcher::Lookup().ComspecPath.str(), row.path);
    EXPECT_EQ(launcher::Lookup().ComspecArgs, row.args);
  }
}

TEST_F(LauncherTest, ComspecIsKeptOnceKnown) {
  // This path is not created by the test; a path that is already known is kept without a search.
  launcher::Lookup().ComspecPath = "C:\\KEPT.COM";
  launcher::Lookup().ComspecArgs = "/X ";
  launcher::ResolveComspec();
  EXPECT_EQ(launcher::Lookup().ComspecPath.str(), "C:\\KEPT.COM");
  EXPECT_EQ(launcher::Lookup().ComspecArgs, "/X ");
}

TEST_F(LauncherTest, ComspecFromTheDosEnvironmentIsTheInterpreterOnDriveZ) {
  launchertest::ScopedEnv env;
  env.Set("COMSPEC", std::nullopt);  // the platform puts Z:\COMMAND.COM in
  // The result depends on that file being there, so without it the test is skipped, not failed.
  if (!launcher::FileExists("Z:\\COMMAND.COM"))
    GTEST_SKIP() << "COMMAND.COM is not built beside the tests";
  launcher::ResolveComspec();
  EXPECT_EQ(launcher::Lookup().ComspecPath.str(), "Z:\\COMMAND.COM");
}

TEST_F(LauncherTest, GetEnvVar) {
  launchertest::ScopedEnv env;
  env.Set("ANSLAUNCHTEST", "dos value");
  // Names are found regardless of case.
  EXPECT_EQ(launcher::GetEnvVar("anslaunchtest"), "dos value");
  // The beginning of a variable's name must not match.
  EXPECT_EQ(launcher::GetEnvVar("ANSLAUNCHTES"), "");
  // The value starts after the first '=', so a further one belongs to the value.
  launcher::Lookup().OverrideEnvironment = {"Other=1", "AnsLaunchTest=over=ride"};
  EXPECT_EQ(launcher::GetEnvVar("ANSLAUNCHTEST"), "over=ride");
  EXPECT_EQ(launcher::GetEnvVar("PATH"), "") << "an override hides the DOS environment";
}

TEST(FirstOf, Positions) {
  // Positions count from 1, and the earliest character from the set wins: the blank at 15 comes
  // before the slash at 16. 0 means that none was found.
  EXPECT_EQ(launcher::FirstOf("C:\\COMMAND.COM /E:512", " /"), 15);
  EXPECT_EQ(launcher::FirstOf("abc", "c"), 3);
  EXPECT_EQ(launcher::FirstOf("abc", "xyz"), 0);
  EXPECT_EQ(launcher::FirstOf("", "a"), 0);
}

TEST_F(LauncherTest, TryExtensionsLeavesAMissingNameAlone) {
  DosTempDir dir;
  dir.Write("A.EXE", "x");
  std::string name = dir.dos() + "A";
  EXPECT_EQ(launcher::TryExtensions(name), 1);
  EXPECT_EQ(name, dir.dos() + "A.EXE");
  // No extension gives a file here, and the name must come back without the last one tried.
  name = dir.dos() + "B";
  EXPECT_EQ(launcher::TryExtensions(name), 0);
  EXPECT_EQ(name, dir.dos() + "B");
}

TEST_F(LauncherTest, FileExistsOnlyForFiles) {
  DosTempDir dir;
  dir.Write("F.TXT", "x");
  EXPECT_TRUE(launcher::FileExists(dir.dos() + "F.TXT"));
  EXPECT_FALSE(launcher::FileExists(dir.dos() + "G.TXT"));
  // The directory itself with its closing backslash cut off, so that it is a plain name that
  // exists but is not a file.
  EXPECT_FALSE(launcher::FileExists(dir.dos().substr(0, dir.dos().size() - 1)));
}

class CheckPathTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // Creates the whole chain A, B and C, for the cases with dots.
    std::filesystem::create_directories(dir_.Host("A/B/C"));
    std::filesystem::create_directory(dir_.Host("TEMP"));
    dir_.Write("F.TXT", "x");
  }
  DosTempDir dir_;
};

TEST_F(CheckPathTest, Analyses) {
  const std::string base = DirOf(dir_);
  struct Row {
    std::string name;
    std::string path;
    uint16_t options;
    // Expected result: a mask of pathbit values, plus the attribute bits of a file that was found.
    int16_t flags;
    std::string directory;
    std::string fileName;
    std::string extension;
    std::string full;
  };
  using namespace pathbit;
  // The DOS archive attribute, 0x20, as it appears in the high byte of the flags.
  const int16_t kArchive = 0x2000;
  // Under option 0 an existing directory is folded into the directory part and gets a closing
  // backslash; under option 1 it stays as the name. Names are cut to eight characters and
  // extensions to a dot and three, so LONGERNAME.TEXT becomes LONGERNA.TEX. A missing file is no
  // error; it only lacks the kExists flag.
  const Row rows[] = {
      {"directory folded", dir_.dos() + "TEMP", 0,
       static_cast<int16_t>(kDrive | kDirectory | kDirectoryAttr), base + "TEMP\\", "", "",
       dir_.dos() + "TEMP\\"},
      {"directory kept as name", dir_.dos() + "TEMP", 1,
       static_cast<int16_t>(kDrive | kDirectory | kName), base, "TEMP", "", dir_.dos() + "TEMP"},
      {"file", dir_.dos() + "F.TXT", 1,
       static_cast<int16_t>(kDrive | kDirectory | kName | kExtension | kExists | kArchive), base,
       "F", ".TXT", dir_.dos() + "F.TXT"},
      {"missing file", dir_.dos() + "NO.TXT", 0,
       static_cast<int16_t>(kDrive | kDirectory | kName | kExtension), base, "NO", ".TXT",
       dir_.dos() + "NO.TXT"},
      {"long name and extension cut", dir_.dos() + "LONGERNAME.TEXT", 0,
       static_cast<int16_t>(kDrive | kDirectory | kName | kExtension), base, "LONGERNA", ".TEX",
       dir_.dos() + "LONGERNA.TEX"},
      {"wildcards", dir_.dos() + "*.T?T", 0,
       static_cast<int16_t>(kDrive | kDirectory | kName | kExtension | kWildcards), base, "*",
       ".T?T", dir_.dos() + "*.T?T"},
      {"directory with separator", dir_.dos() + "TEMP\\", 0,
       static_cast<int16_t>(kDrive | kDirectory | kDirectoryAttr), base + "TEMP\\", "", "",
       dir_.dos() + "TEMP\\"},
      {"root", "c:\\", 0, static_cast<int16_t>(kDrive | kDirectory | kDirectoryAttr), "\\", "", "",
       "C:\\"},
      {"parent by dots", dir_.dos() + "A\\B\\..", 0,
       static_cast<int16_t>(kDrive | kDirectory | kDirectoryAttr), base + "A\\", "", "",
       dir_.dos() + "A\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PathParts parts;
    std::string full;
    EXPECT_EQ(CheckPath(row.path, row.options, parts, full), row.flags);
    // The root case gives its drive in lower case and must get it back as "C:".
    EXPECT_EQ(parts.Drive, row.path[0] == 'c' ? "C:" : dir_.dos().substr(0, 2));
    EXPECT_EQ(parts.Directory, row.directory);
    EXPECT_EQ(parts.Name, row.fileName);
    EXPECT_EQ(parts.Extension, row.extension);
    EXPECT_EQ(full, row.full);
  }
}

TEST_F(CheckPathTest, ThreeDotsNameTheGrandparentUnderBothOptions) {
  // From A\B\C, two dots would name A\B and three name A, one level further up.
  launchertest::ScopedCurrentDir cwd(dir_.dos() + "A\\B\\C");
  const std::string before = Current();
  // Option 1 keeps a plain directory as a name, as the table above shows, but a path of dots is
  // folded under both options.
  for (uint16_t options : {0, 1}) {
    SCOPED_TRACE(options);
    PathParts parts;
    std::string full;
    const int16_t flags = CheckPath("...", options, parts, full);
    // kName is in the mask so that the comparison also fails if it is set.
    EXPECT_EQ(flags & (pathbit::kDirectory | pathbit::kDirectoryAttr | pathbit::kName),
              pathbit::kDirectory | pathbit::kDirectoryAttr);
    EXPECT_EQ(parts.Directory, DirOf(dir_) + "A\\");
    EXPECT_EQ(parts.Name, "");
    EXPECT_EQ(Current(), before) << "the current directory is put back";
  }
}

TEST_F(CheckPathTest, Errors) {
  launchertest::ScopedCurrentDir cwd(dir_.dos());
  const std::string deep(70, 'D');
  struct Row {
    std::string path;
    int16_t result;
  };
  // The last part of a path may be missing, so NOWHERE alone is accepted, but a directory named
  // before it must exist, or the result is -2. Two dots may not be followed by other characters
  // (-3), the drive must be a letter (-4), and overlong parts give -5.
  const Row rows[] = {
      {"Q:FILE", -1},     {"1:FILE", -4},
      {"@:FILE", -4},     {"..X", -3},
      {".X.", 0x0002},    {"NOWHERE\\X", -2},
      {"NOWHERE\\", -2},  {"NOWHERE", 0x0004},
      {deep + "\\X", -5}, {"A\\B\\C\\" + std::string(60, '.'), -5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    PathParts parts;
    // Filled beforehand, so that an error has to clear the text actively.
    std::string full = "caller's text";
    EXPECT_EQ(CheckPath(row.path, 0, parts, full), row.result);
    if (row.result < 0) {
      EXPECT_EQ(full, "");
    }
  }
}

TEST_F(CheckPathTest, CriticalErrorIsAnsweredAndReported) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  // Interrupt 24h is the DOS critical error handler. The address is noted here to recognise a
  // replacement during the call and to check that it is put back.
  platform::memory::GetVector(0x24, segment, offset);
  int calls = 0;
  bool handlerInstalled = false;
  platform::dos::seams::SetDriveNotReady([&] {
    uint16_t s = 0, o = 0;
    platform::memory::GetVector(0x24, s, o);
    // Evaluated during the drive call: an address other than the noted one means that CheckPath
    // has its own handler in place at that moment.
    handlerInstalled = s != segment || o != offset;
    return ++calls == 2;  // the second drive call meets a drive that is not ready
  });
  PathParts parts;
  std::string full;
  EXPECT_EQ(CheckPath(dir_.dos() + "F.TXT", 0, parts, full), -6);
  EXPECT_EQ(full, "");
  EXPECT_TRUE(handlerInstalled);
  uint16_t after = 0, afterOffset = 0;
  // The old handler must be back even though the analysis ended with an error.
  platform::memory::GetVector(0x24, after, afterOffset);
  EXPECT_EQ(after, segment);
  EXPECT_EQ(afterOffset, offset);
}

TEST_F(CheckPathTest, FullPathMayBeThePathArgument) {
  // The same string is input and output, so the result must not be written over the path before it
  // has been read. B and the dots cancel out, which leaves A\F.TXT; that file does not exist, yet
  // the flags are still positive.
  std::string path = dir_.dos() + "A\\B\\..\\F.TXT";
  PathParts parts;
  EXPECT_GT(CheckPath(path, 0, parts, path), 0);
  EXPECT_EQ(path, dir_.dos() + "A\\F.TXT");
}

}  // namespace
