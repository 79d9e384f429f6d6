// The DOS view of names and paths: case-insensitive lookup keeping host spelling, 8.3
// visibility and CP437 names, path forms, drives and the current directory.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "platform/dos/dos.h"

namespace {

using namespace platform;
using dostest::ScratchDrive;

// Checks how DOS paths reach host files and how host paths are turned back into DOS ones. The
// tests make host entries under the directory mapped as T:, call the dos:: services with differing
// spellings, then look at the result code, the file content or the host directory itself. The
// drive map comes from VDOS_DRIVE_ environment variables, so a test that changes one calls
// dos::Reset for it to take effect. Current drive, current directory and the process's working
// directory are shared state; the fixture returns to the starting directory and resets the DOS
// side after each test.
class DosPath : public ScratchDrive {};

// A failed first search gives an empty set, just like a directory with nothing to show.
std::set<std::string> Listing(const std::string& pattern, uint8_t mask) {
  std::set<std::string> names;
  DosFindData dta;
  for (uint16_t rc = dos::FindFirst(pattern, mask, dta); rc == kDosOk; rc = dos::FindNext(dta)) {
    names.insert(dta.name);
  }
  return names;
}

// Gives the first 256 bytes at most, enough for the few bytes these tests write. A failed open
// returns a marker text instead of "", so it cannot be mistaken for an empty file.
std::string ReadAll(const std::string& path) {
  DosHandle h = 0;
  if (dos::Open(path, openmode::kRead, h) != kDosOk) return "<open failed>";
  std::string out(256, '\0');
  uint32_t done = 0;
  dos::Read(h, out.data(), static_cast<uint32_t>(out.size()), done);
  dos::Close(h);
  // Cuts the buffer to the bytes really read; otherwise the padding zeros would spoil the
  // comparison.
  out.resize(done);
  return out;
}

TEST_F(DosPath, LookupIgnoresCaseAndKeepsHostSpelling) {
  MakeDir("SubDir");
  MakeFile("SubDir/ReadMe.Txt", "hello");
  for (const char* path : {"T:\\SUBDIR\\README.TXT", "t:\\subdir\\readme.txt",
                           "T:/SubDir/ReadMe.Txt", "T:\\sUbDiR\\rEaDmE.tXt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadAll(path), "hello");
    std::string host;
    ASSERT_EQ(dos::HostPath(path, host), kDosOk);
    // The host path carries the spelling on disk, whichever spelling the caller used.
    EXPECT_EQ(host, Host("SubDir/ReadMe.Txt"));
  }
  EXPECT_EQ(Listing("T:\\SUBDIR\\*.*", attr::kArchive), std::set<std::string>{"README.TXT"});
}

TEST_F(DosPath, ExistingEntryIsRewrittenNewOneTakesProgramSpelling) {
  MakeFile("Users.Dat", "old");
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\USERS.DAT", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_EQ(Content("Users.Dat"), "");
  // On a case-sensitive host a second entry beside Users.Dat would show up here.
  EXPECT_FALSE(Exists("USERS.DAT"));
  ASSERT_EQ(dos::Create("T:\\NewFile.Dat", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_TRUE(Exists("NewFile.Dat"));
  ASSERT_EQ(dos::MakeDirectory("T:\\answ00FF"), kDosOk);
  EXPECT_TRUE(Exists("answ00FF"));
}

TEST_F(DosPath, OnlyDosNamesAreVisible) {
  MakeFile("LongFileName.text", "x");
  MakeFile("a b.txt", "x");
  MakeFile("\xC3\xBCmlaut.txt", "u");  // ümlaut.txt: ü is CP437 81h
  MakeFile(
      "\xE2\x82\xAC"
      "uro.txt",
      "x");  // €uro.txt: no euro sign in CP437
  MakeFile(".profile", "x");
  MakeFile("ok.txt", "ok");
  // 0x37 admits read-only, hidden, system, directory and archive entries, so the names left out
  // are missing because of their form and not their attributes. Byte 9Ah is the upper case of 81h
  // in CP437.
  EXPECT_EQ(Listing("T:\\*.*", 0x37), (std::set<std::string>{"OK.TXT", "\x9AMLAUT.TXT"}));
  DosHandle h = 0;
  // Unlisted, but a host name handed over as it is still reaches its file.
  EXPECT_EQ(ReadAll("T:\\LongFileName.text"), "x");
  EXPECT_EQ(ReadAll("T:\\longfilename.TEXT"), "x");
  EXPECT_EQ(ReadAll("T:\\a b.txt"), "x");
  EXPECT_EQ(dos::Open("T:\\NoSuchLongName.text", openmode::kRead, h), kDosFileNotFound);
  // Opening accepts a long name that exists, but creating must not add a new one. The test leaves
  // the exact error code open.
  EXPECT_NE(dos::Create("T:\\New Long Name.text", 0, h), kDosOk);
  EXPECT_FALSE(Exists("New Long Name.text"));
  // Both the lower-case CP437 byte and DOS's upper-case one reach the host name.
  EXPECT_EQ(ReadAll("T:\\\x81mlaut.txt"), "u");
  EXPECT_EQ(ReadAll("T:\\\x9AMLAUT.TXT"), "u");
  ASSERT_EQ(dos::Create("T:\\\x84rger.txt", 0, h), kDosOk);  // ärger.txt
  dos::Close(h);
  EXPECT_TRUE(Exists("\xC3\xA4rger.txt"));
}

TEST_F(DosPath, PathFormsResolve) {
  MakeDir("A/B");
  MakeFile("A/B/F.TXT", "f");
  struct Row {
    const char* path;
    const char* full;
  };
  // FullPath gives upper case, backslashes and no dot parts. In the third row "." drops out, ".."
  // takes back the first B and the second B is added again. The last part need not exist, as
  // NEW.TXT shows, but a missing directory before it is an error.
  const Row rows[] = {
      {"T:\\A\\B\\F.TXT", "T:\\A\\B\\F.TXT"},
      {"T:/a/b/f.txt", "T:\\A\\B\\F.TXT"},
      {"T:\\A\\.\\B\\..\\B\\F.TXT", "T:\\A\\B\\F.TXT"},
      {"T:\\..\\..\\A\\B\\F.TXT", "T:\\A\\B\\F.TXT"},  // ".." stops at the drive's root
      {"T:\\A\\B\\.", "T:\\A\\B"},
      {"T:\\A\\B\\..", "T:\\A"},
      {"T:\\A\\B\\NEW.TXT", "T:\\A\\B\\NEW.TXT"},
      {"T:\\", "T:\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string full;
    ASSERT_EQ(dos::FullPath(row.path, full), kDosOk);
    EXPECT_EQ(full, row.full);
  }
  std::string full;
  EXPECT_EQ(dos::FullPath("T:\\MISSING\\F.TXT", full), kDosPathNotFound);
  EXPECT_EQ(ReadAll("T:\\A\\B\\..\\B\\F.TXT"), "f");
}

TEST_F(DosPath, RelativePathsFollowTheDrivesCurrentDirectory) {
  MakeDir("Work/Inner");
  MakeFile("Work/Inner/X.TXT", "x");
  ASSERT_EQ(dos::ChangeDirectory("T:\\WORK"), kDosOk);
  std::string dir;
  // Drives are numbered from 1 here, with 0 for the current one, so T: is 20. SetCurrentDrive and
  // CurrentDrive count from 0, where T: is 19.
  ASSERT_EQ(dos::CurrentDirectory('T' - 'A' + 1, dir), kDosOk);
  EXPECT_EQ(dir, "WORK");
  // Without a backslash after the colon the path starts at T:'s own current directory, before T:
  // has been made the current drive.
  EXPECT_EQ(ReadAll("T:inner\\x.txt"), "x");
  uint8_t before = dos::CurrentDrive();
  ASSERT_EQ(dos::SetCurrentDrive('T' - 'A'), kDosOk);
  EXPECT_EQ(dos::CurrentDrive(), 'T' - 'A');
  EXPECT_EQ(ReadAll("INNER\\X.TXT"), "x");
  ASSERT_EQ(dos::ChangeDirectory("inner"), kDosOk);
  ASSERT_EQ(dos::CurrentDirectory(0, dir), kDosOk);
  EXPECT_EQ(dir, "WORK\\INNER");
  // The host follows the current directory of the current drive (children inherit it).
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(std::string(buf), Host("Work/Inner"));
  // The root is reported as an empty string, since the directory text carries neither drive nor
  // leading backslash.
  ASSERT_EQ(dos::ChangeDirectory("\\"), kDosOk);
  ASSERT_EQ(dos::CurrentDirectory(0, dir), kDosOk);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(dos::ChangeDirectory("T:\\NOWHERE"), kDosPathNotFound);
  ASSERT_EQ(dos::SetCurrentDrive(before), kDosOk);
  EXPECT_EQ(dos::CurrentDrive(), before);
}

TEST_F(DosPath, UnmappedDrivesAreInvalid) {
  // The variable may have been set outside the test, so it is removed before Reset builds the map
  // anew.
  unsetenv("VDOS_DRIVE_Q");
  dos::Reset();
  DosHandle h = 0;
  // Opening a file reports a bad path, while the services that take a drive number report a bad
  // drive.
  EXPECT_EQ(dos::Open("Q:\\FILE.TXT", openmode::kRead, h), kDosPathNotFound);
  EXPECT_EQ(dos::SetCurrentDrive('Q' - 'A'), kDosInvalidDrive);
  std::string dir;
  EXPECT_EQ(dos::CurrentDirectory('Q' - 'A' + 1, dir), kDosInvalidDrive);
  bool remote = true;
  EXPECT_EQ(dos::IsRemoteDrive('Q' - 'A' + 1, remote), kDosInvalidDrive);
}

TEST_F(DosPath, DriveMapFromEnvironment) {
  MakeDir("Other");
  MakeFile("Other/Data.Txt", "d");
  setenv("VDOS_DRIVE_x", Host("Other").c_str(), 1);  // letter in either case
  dos::Reset();
  EXPECT_EQ(ReadAll("X:\\DATA.TXT"), "d");
  std::string dosPath;
  // This file lies below the roots of both T: and X:, so either drive could name it; X: has the
  // longer root.
  ASSERT_EQ(dos::DosPathOf(Host("Other/Data.Txt"), dosPath), kDosOk);
  EXPECT_EQ(dosPath, "X:\\DATA.TXT");  // the longest mapped root wins
  // Nothing called Sub exists on the host, yet the path is still translated, in upper case.
  ASSERT_EQ(dos::DosPathOf(Host("Sub"), dosPath), kDosOk);
  EXPECT_EQ(dosPath, "T:\\SUB");
  // The space keeps "Long Name" from being a DOS name, so no DOS path can lead through it.
  EXPECT_EQ(dos::DosPathOf(Host("Long Name/x"), dosPath), kDosPathNotFound);
  // Starts as true so that the false expected below must have been written by the call.
  bool remote = true;
  ASSERT_EQ(dos::IsRemoteDrive('X' - 'A' + 1, remote), kDosOk);
  EXPECT_FALSE(remote);
  // The fixture only unsets T:, so this mapping has to be taken away here or later tests would
  // inherit it.
  unsetenv("VDOS_DRIVE_x");
  dos::Reset();
}

TEST_F(DosPath, DriveCReachesTheHostRoot) {
  // The scratch directory is /tmp/DT plus six characters, an eight-character name, so each part of
  // the resulting C:\tmp\DT... path is a valid DOS name.
  std::string cPath = "C:" + root_;
  for (char& c : cPath) c = c == '/' ? '\\' : c;
  MakeFile("Root.Txt", "r");
  EXPECT_EQ(ReadAll(cPath + "\\ROOT.TXT"), "r");
  std::string full;
  ASSERT_EQ(dos::FullPath(cPath + "\\root.txt", full), kDosOk);
  // Only the fixed first seven characters are compared, because the rest of the directory name is
  // random.
  EXPECT_EQ(full.substr(0, 7), "C:\\TMP\\");
  // A doubled separator is no path in DOS.
  DosHandle h = 0;
  EXPECT_EQ(dos::Open(cPath + "\\\\ROOT.TXT", openmode::kRead, h), kDosPathNotFound);
}

TEST_F(DosPath, HostChangesBehindACachedListingAreSeen) {
  MakeFile("First.Txt", "1");
  EXPECT_EQ(ReadAll("T:\\FIRST.TXT"), "1");  // builds the listing
  // Made directly on the host after a listing was read, with no dos:: call to announce it, so the
  // lookup has to notice the change itself. The rename below tests the same for a name that goes
  // away.
  MakeFile("Late.Txt", "2");
  EXPECT_EQ(ReadAll("T:\\LATE.TXT"), "2");
  std::filesystem::rename(Host("Late.Txt"), Host("Moved.Txt"));
  DosHandle h = 0;
  EXPECT_EQ(dos::Open("T:\\LATE.TXT", openmode::kRead, h), kDosFileNotFound);
  EXPECT_EQ(ReadAll("T:\\MOVED.TXT"), "2");
}

TEST_F(DosPath, ValidNames) {
  struct Row {
    const char* name;
    bool valid;
  };
  // Only the form of the name is judged: one to eight characters, at most one dot and an extension
  // of up to three, which may be empty as in "FILE.". Spaces, "+" and wildcards are refused, while
  // CP437 bytes above 7Fh and the device name NUL pass.
  const Row rows[] = {
      {"A", true},    {"ABCDEFGH.TXT", true}, {"ABCDEFGHI", false}, {"A.TXTX", false},
      {"A B", false}, {".PROFILE", false},    {"A.B.C", false},     {"", false},
      {"A+B", false}, {"$X~1!.{}", true},     {"\x9A.TXT", true},   {"NUL", true},
      {"A?", false},  {"FILE.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dos::IsValidName(row.name), row.valid);
  }
}

}  // namespace

namespace {

// Host paths the BBS and the sysop hand over: names of any form inside a path reach
// their directory; the handed-over form fits its field and reaches the same files.
TEST_F(DosPath, HostNamesInsideAPathAreFoundAsTheyAre) {
  MakeDir("bbs doors-long name/Drop-Files");
  MakeFile("bbs doors-long name/Drop-Files/DORINFO1.DEF", "drop");
  for (const char* path : {"T:\\bbs doors-long name\\Drop-Files\\dorinfo1.def",
                           "T:/BBS DOORS-LONG NAME/drop-files/DORINFO1.DEF"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadAll(path), "drop");
  }
  DosHandle h = 0;
  EXPECT_EQ(dos::Open("T:\\no such long dir\\DORINFO1.DEF", openmode::kRead, h), kDosPathNotFound);
  // Existing long names can be walked through, but "made-by-us" has ten characters and no
  // extension, so it is not created.
  EXPECT_NE(dos::MakeDirectory("T:\\bbs doors-long name\\made-by-us"), kDosOk);
  EXPECT_FALSE(Exists("bbs doors-long name/made-by-us"));
}

// One directory text, the room its DOS form may take and the form expected back.
struct HandedOverCase {
  std::string text;  // below the scratch root: "@" stands for its host path
  std::size_t room;
  std::string expected;  // "" : a drive of its own ("X:\")
};

TEST_F(DosPath, HandedOverDirectoriesGetAFormThatFitsAndReaches) {
  MakeDir("NODE1");
  MakeDir("bbs doors-long name/drop-files");
  const std::string deep =
      "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH";
  MakeDir(deep);
  const std::vector<HandedOverCase> cases = {
      {"T:\\NODE1", 67, "T:\\NODE1"},  // as DOS takes it: unchanged
      {"T:\\NODE1\\", 67, "T:\\NODE1\\"},
      {"T:\\NODE1/", 67, "T:\\NODE1\\"},  // a trailing "/" is no DOS directory end
      {"@/NODE1", 67, "T:\\NODE1\\"},     // host form
      {"@/NODE1/", 67, "T:\\NODE1\\"},
      {"@/bbs doors-long name/drop-files/", 67, ""},
      {"T:\\bbs doors-long name\\drop-files", 67, ""},
      {"@/" + deep, 67, ""},               // 8.3 names, but longer than the field
      {"@/NODE1", 8, ""},                  // RASEM-like short room
      {"T:\\MISSING", 67, "T:\\MISSING"},  // fails where it is used
      {"@/missing dir/", 67, "@/missing dir/"},
      {"", 67, ""},
  };
  for (const HandedOverCase& c : cases) {
    std::string text = c.text;
    if (text.starts_with("@")) text = root_ + text.substr(1);
    SCOPED_TRACE(text);
    const std::string form = dos::HandedOverDirectory(text, c.room);
    // An empty expectation normally means a new drive, but an empty text must simply stay empty,
    // so that row is compared here too.
    if (!c.expected.empty() || c.text.empty()) {
      std::string expected = c.expected;
      if (expected.starts_with("@")) expected = root_ + expected.substr(1);
      EXPECT_EQ(form, expected);
      continue;
    }
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form.substr(1), ":\\");
    std::string host;
    // The added "." turns the bare root, such as X:\, into a path that names the directory itself.
    ASSERT_EQ(dos::HostPath(form + ".", host), kDosOk);
    // Both sides are made canonical so that a trailing slash or dot does not count as a
    // difference. The T: row is no host path, so its host directory is named outright.
    EXPECT_EQ(std::filesystem::canonical(host),
              std::filesystem::canonical(
                  text.starts_with("T:") ? Host("bbs doors-long name/drop-files") : text));
    // The same directory handed over again is the same drive.
    EXPECT_EQ(dos::HandedOverDirectory(text, c.room), form);
  }
}

// A directory handed over as a host path is reached by its DOS form even where another
// spelling of a name on the way exists (the exact-match rule alone would lead there).
TEST_F(DosPath, AHandedOverDirectoryIsReachedByItsFormWhereAnotherSpellingFoldsAlike) {
  for (const char* parent : {"bdX", "BDX"}) {  // names that fold alike
    MakeDir(std::string(parent) + "/door0");
    MakeFile(std::string(parent) + "/door0/WHO.TXT", parent);
  }
  const std::string form = dos::HandedOverDirectory(Host("bdX/door0"), 67);
  ASSERT_EQ(form, "T:\\BDX\\DOOR0\\");
  struct Row {
    std::string path;
    const char* content;
  };
  const std::vector<Row> rows = {
      {form + "WHO.TXT", "bdX"},
      {"t:\\bdx\\door0\\who.txt", "bdX"},
      {"T:\\BDX\\.\\DOOR0\\WHO.TXT", "bdX"},
      {"T:\\BDX\\DOOR0\\..\\DOOR0\\WHO.TXT", "bdX"},
      {"T:\\BDX.\\DOOR0.\\WHO.TXT", "bdX"},
      {"T:\\BDX\\CON\\WHO.TXT", "<open failed>"},
      {"T:\\BDX\\DOOR1\\WHO.TXT", "<open failed>"},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.path + " pass " + std::to_string(pass));
      EXPECT_EQ(ReadAll(row.path), row.content);
    }
  }
  std::string host;
  ASSERT_EQ(dos::HostPath(form + "WHO.TXT", host), kDosOk);
  EXPECT_EQ(host, Host("bdX/door0/WHO.TXT"));
  DosHandle h = 0;
  ASSERT_EQ(dos::Create(form + "NEW.TXT", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_TRUE(Exists("bdX/door0/NEW.TXT"));
  EXPECT_FALSE(Exists("BDX/door0/NEW.TXT"));

  // The other one handed over too: its form may not lead to the first, so it gets a
  // drive of its own; the first keeps its form.
  const std::string other = dos::HandedOverDirectory(Host("BDX/door0"), 67);
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other.substr(1), ":\\");
  EXPECT_EQ(ReadAll(other + "WHO.TXT"), "BDX");
  EXPECT_EQ(ReadAll(form + "WHO.TXT"), "bdX");

  // With the spelling handed over gone, the name is found as any other.
  std::filesystem::remove_all(Host("bdX"));
  EXPECT_EQ(ReadAll(form + "WHO.TXT"), "BDX");
  EXPECT_EQ(ReadAll("T:\\bdx\\DOOR0\\WHO.TXT"), "BDX");
}

// The host's current directory at start is handed over too: its DOS form leads back.
TEST_F(DosPath, TheStartingDirectorysFormLeadsBackToItWhereAnotherSpellingFoldsAlike) {
  for (const char* parent : {"bdX", "BDX"}) {  // names that fold alike
    MakeDir(std::string(parent) + "/door0");
    MakeFile(std::string(parent) + "/door0/WHO.TXT", parent);
  }
  ASSERT_EQ(chdir(Host("bdX/door0").c_str()), 0);
  dos::Reset();
  std::string full;
  ASSERT_EQ(dos::FullPath("WHO.TXT", full), kDosOk);
  EXPECT_TRUE(full.starts_with("C:\\")) << full;
  EXPECT_TRUE(full.ends_with("\\BDX\\DOOR0\\WHO.TXT")) << full;
  EXPECT_EQ(ReadAll(full), "bdX");
  EXPECT_EQ(ReadAll("T:\\BDX\\DOOR0\\WHO.TXT"), "bdX");
  EXPECT_EQ(ReadAll("WHO.TXT"), "bdX");
}

}  // namespace
