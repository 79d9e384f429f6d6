// Find first / find next: the attribute mask, DOS wildcards, the result codes a caller
// tells a missing directory from an empty one by, and the entry it reports.
#include <sys/time.h>
#include <time.h>

#include <set>
#include <string>

#include "dos_fixture.h"
#include "platform/dos/dos.h"

namespace {

using namespace platform;
using dostest::ScratchDrive;

// Searches a scratch drive and compares what comes back with host files each test has just made
// under the directory mapped as T:. The DosFindData filled by dos::FindFirst carries the search,
// so the same object goes to each dos::FindNext until a code other than kDosOk ends the loop.
// Names are gathered in sets, so host directory order does not matter. A search that fails at once
// gives the same empty set as one that matches nothing, which is why the result codes have a test
// of their own. Hidden and system bits live in a host extended attribute, and the tests adapt
// where it cannot be set.
std::set<std::string> Listing(const std::string& pattern, uint8_t mask) {
  std::set<std::string> names;
  DosFindData dta;
  for (uint16_t rc = dos::FindFirst(pattern, mask, dta); rc == kDosOk; rc = dos::FindNext(dta)) {
    names.insert(dta.name);
  }
  return names;
}

// Both listings with a "/" after each directory: FindNames must tell what find first and
// find next tell.
std::set<std::string> MarkedListing(const std::string& pattern, uint8_t mask) {
  std::set<std::string> names;
  DosFindData dta;
  for (uint16_t rc = dos::FindFirst(pattern, mask, dta); rc == kDosOk; rc = dos::FindNext(dta)) {
    names.insert(dta.name + ((dta.attributes & attr::kDirectory) != 0 ? "/" : ""));
  }
  return names;
}
std::set<std::string> MarkedNames(const std::string& pattern, uint8_t mask) {
  std::vector<DosFoundName> found;
  const uint16_t rc = dos::FindNames(pattern, mask, found);
  std::set<std::string> names;
  for (const DosFoundName& f : found) names.insert(f.name + (f.directory ? "/" : ""));
  // Success must come with at least one name and every other code with none, so a code that
  // disagrees with the vector fails here.
  EXPECT_EQ(rc == kDosOk, !found.empty());
  // The set folds duplicates together, so a size below the vector's means some name was reported
  // more than once.
  EXPECT_EQ(names.size(), found.size()) << "a name found twice";
  return names;
}

// One search of T:\WORK and the exact names it must give. needsXattr marks the rows whose result
// depends on stored hidden or system bits.
struct MaskRow {
  const char* label;
  uint8_t mask;
  bool needsXattr;
  std::set<std::string> names;
};

class DosFindMask : public ScratchDrive, public ::testing::WithParamInterface<MaskRow> {};

TEST_P(DosFindMask, MaskSelectsEntries) {
  const MaskRow& row = GetParam();
  MakeDir("Work/Sub");
  MakeFile("Work/PLAIN.TXT", "p");
  MakeFile("Work/RO.TXT", "r");
  // Read-only does not hide an entry: RO.TXT is expected even at mask 0x00.
  MakeReadOnly("Work/RO.TXT");
  MakeFile("Work/HIDDEN.TXT", "h");
  MakeFile("Work/SYSTEM.TXT", "s");
  // Entries whose directory entry does not tell what DOS sees: a link to a directory,
  // a dangling link and a pipe (the last two never listed).
  ASSERT_EQ(symlink("Sub", Host("Work/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Host("Work/GONE").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("Work/PIPE").c_str(), 0600), 0);
  bool xattrs = SetDosAttrib("Work/HIDDEN.TXT", "0x2") && SetDosAttrib("Work/SYSTEM.TXT", "0x4");
  std::set<std::string> names = row.names;
  if (!xattrs) {
    // With no stored bits both files would show under every file mask, so a hidden or system row
    // would pass without testing anything; it is skipped instead.
    if (row.needsXattr) GTEST_SKIP() << "no user extended attributes in " << root_;
    // Without them the two files are ordinary ones.
    names.insert({"HIDDEN.TXT", "SYSTEM.TXT"});
  }
  EXPECT_EQ(Listing("T:\\WORK\\*.*", row.mask), names);
  EXPECT_EQ(MarkedNames("T:\\WORK\\*.*", row.mask), MarkedListing("T:\\WORK\\*.*", row.mask));
}

// The mask adds to the plain files rather than picking only matching ones: 0x02 adds HIDDEN.TXT,
// 0x10 adds the directories with "." and "..", and 0x16 (0x10 + 0x04 + 0x02) adds both kinds and
// SYSTEM.TXT. The volume bit alone lists nothing. Labels become part of the test names, so they
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DosFindMask,
    ::testing::Values(
        MaskRow{"none", 0x00, false, {"PLAIN.TXT", "RO.TXT"}},
        MaskRow{"archive", 0x20, false, {"PLAIN.TXT", "RO.TXT"}},
        MaskRow{"readonly", 0x01, false, {"PLAIN.TXT", "RO.TXT"}},
        MaskRow{"hidden", 0x02, true, {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT"}},
        MaskRow{"system", 0x04, true, {"PLAIN.TXT", "RO.TXT", "SYSTEM.TXT"}},
        MaskRow{"hiddenSystem", 0x06, true, {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "SYSTEM.TXT"}},
        MaskRow{"directory", 0x10, false, {".", "..", "SUB", "LINKDIR", "PLAIN.TXT", "RO.TXT"}},
        MaskRow{"all16",
                0x16,
                true,
                {".", "..", "SUB", "LINKDIR", "PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "SYSTEM.TXT"}},
        MaskRow{"volume", 0x08, false, {}}),
    [](const ::testing::TestParamInfo<MaskRow>& info) { return std::string(info.param.label); });

class DosFind : public ScratchDrive {};

TEST_F(DosFind, EntryCarriesAttributesSizeAndTime) {
  MakeDir("Work/Sub");
  MakeFile("Work/Data.Bin", std::string(1234, 'x'));
  MakeFile("Work/Ro.Txt", "r");
  MakeReadOnly("Work/Ro.Txt");
  struct tm local {};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 here is the 3 given to PackDate below.
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  // DOS keeps time in steps of two seconds, so the odd 31 must come back as 30.
  local.tm_sec = 31;
  // A negative value lets mktime work out daylight saving itself, which keeps 13:45 as local time
  // in any zone.
  local.tm_isdst = -1;
  timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimes(Host("Work/Data.Bin").c_str(), times), 0);

  DosFindData dta;
  ASSERT_EQ(dos::FindFirst("T:\\WORK\\DATA.BIN", 0x20, dta), kDosOk);
  EXPECT_EQ(dta.name, "DATA.BIN");
  EXPECT_EQ(dta.attributes, attr::kArchive);
  EXPECT_EQ(dta.size, 1234u);
  EXPECT_EQ(dta.date, dos::PackDate(2024, 3, 15));
  EXPECT_EQ(dta.time, dos::PackTime(13, 45, 30));
  ASSERT_EQ(dos::FindFirst("T:\\WORK\\RO.TXT", 0x20, dta), kDosOk);
  EXPECT_EQ(dta.attributes, attr::kArchive | attr::kReadOnly);
  ASSERT_EQ(dos::FindFirst("T:\\WORK\\SUB", 0x10, dta), kDosOk);
  EXPECT_EQ(dta.attributes, attr::kDirectory);
  EXPECT_EQ(dta.size, 0u);
  // 0x22 is archive (0x20) plus hidden (0x02). The search mask must now include hidden or the file
  // would not be found, and GetAttributes must agree with the entry.
  if (SetDosAttrib("Work/Data.Bin", "0x22")) {
    ASSERT_EQ(dos::FindFirst("T:\\WORK\\DATA.BIN", 0x16, dta), kDosOk);
    EXPECT_EQ(dta.attributes, attr::kArchive | attr::kHidden);
    uint8_t attributes = 0;
    ASSERT_EQ(dos::GetAttributes("T:\\WORK\\DATA.BIN", attributes), kDosOk);
    EXPECT_EQ(attributes, attr::kArchive | attr::kHidden);
  }
}

TEST_F(DosFind, ResultCodes) {
  MakeDir("Box/Inner");
  MakeFile("Box/Secret.Txt", "s");
  SetDosAttrib("Box/Secret.Txt", "0x2");
  MakeDir("Empty");
  MakeDir("Full");
  MakeFile("Full/One.Txt", "1");
  MakeFile("Full/Two.Txt", "2");
  DosFindData dta;
  // A directory holding only a subdirectory (and a hidden file) exists but shows no file.
  bool hidden = SetDosAttrib("Box/Secret.Txt", "0x2");
  if (hidden) {
    EXPECT_EQ(dos::FindFirst("T:\\BOX\\*.*", 0x20, dta), kDosNoMoreFiles);
  } else {
    EXPECT_EQ(dos::FindFirst("T:\\BOX\\*.*", 0x20, dta), kDosOk);
  }
  // A wildcard that matches nothing in an existing directory gives "no more files". A missing
  // directory, a file used as a directory or an unmapped drive gives "path not found", and a plain
  // name that is absent gives "file not found".
  EXPECT_EQ(dos::FindFirst("T:\\EMPTY\\*.*", 0x20, dta), kDosNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("T:\\MISSING\\*.*", 0x20, dta), kDosPathNotFound);
  EXPECT_EQ(dos::FindFirst("T:\\FULL\\ONE.TXT\\*.*", 0x20, dta), kDosPathNotFound);
  EXPECT_EQ(dos::FindFirst("T:\\FULL\\NONE.TXT", 0x20, dta), kDosFileNotFound);
  EXPECT_EQ(dos::FindFirst("Q:\\*.*", 0x20, dta), kDosPathNotFound);
  // Not an 8.3 name, so even its exact spelling is not found, and the listing below still holds
  // just two files.
  MakeFile("Full/LongFileName.text", "x");
  EXPECT_EQ(dos::FindFirst("T:\\FULL\\LongFileName.text", 0x20, dta), kDosFileNotFound);
  ASSERT_EQ(dos::FindFirst("T:\\FULL\\*.*", 0x20, dta), kDosOk);
  // The host decides which file comes first, so the test only asks that the second name differs.
  std::string first = dta.name;
  ASSERT_EQ(dos::FindNext(dta), kDosOk);
  EXPECT_NE(dta.name, first);
  EXPECT_EQ(dos::FindNext(dta), kDosNoMoreFiles);
  // A finished search stays finished when asked again.
  EXPECT_EQ(dos::FindNext(dta), kDosNoMoreFiles);
}

TEST_F(DosFind, Wildcards) {
  for (const char* name : {"A.TXT", "AB.TXT", "ABC", "ABC.D", "README.TXT", "READ.ME"}) {
    MakeFile(name);
  }
  struct Row {
    const char* pattern;
    std::set<std::string> names;
  };
  const Row rows[] = {
      {"*.*", {"A.TXT", "AB.TXT", "ABC", "ABC.D", "README.TXT", "READ.ME"}},
      {"*", {"ABC"}},
      {"*.", {"ABC"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},  // "?" matches one character or the end
      {"????", {"ABC"}},
      {"*.TXT", {"A.TXT", "AB.TXT", "README.TXT"}},
      {"READ*.*", {"README.TXT", "READ.ME"}},
      {"read*.m?", {"READ.ME"}},
      {"*.?", {"ABC", "ABC.D"}},
      {"Z*.*", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(Listing(std::string("T:\\") + row.pattern, 0x20), row.names);
  }
}

TEST_F(DosFind, ManyEntriesAllListedOnce) {
  MakeDir("Big");
  std::set<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = "F" + std::to_string(i) + ".Dat";
    MakeFile("Big/" + name);
    expected.insert("F" + std::to_string(i) + ".DAT");
  }
  MakeFile("Big/f7.DAT");  // folds like F7.Dat: DOS shows one of them
  EXPECT_EQ(Listing("T:\\BIG\\*.*", 0x20), expected);
}

}  // namespace
