// DOS file handles over host files: create, open modes and their errors, read, write,
// seek, duplication and redirection, devices, and the directory services.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/handles.h"

namespace {

using namespace platform;
using dostest::ScratchDrive;

// Drives the DOS file calls on a scratch drive T: and checks the results from both sides, by DOS
// result code and by what the host directory then holds. Handles stand for host descriptors: a
// test opens or creates one, passes it through reads, writes, seeks or duplication, and closes it
// before comparing the host file. WriteText and ReadText serve the transfers that must succeed;
// refused ones call the service directly to see its code. Standard output, the console sink and
// the device providers outlive a single test, so whoever changes them puts them back.
class DosFiles : public ScratchDrive {};

// Returns the count the call reported, so that callers can check for a short write themselves.
uint32_t WriteText(DosHandle h, const std::string& text) {
  uint32_t done = 0;
  EXPECT_EQ(dos::Write(h, text.data(), static_cast<uint32_t>(text.size()), done), kDosOk);
  return done;
}

// Asks for count bytes and cuts the buffer to what arrived, so a short read gives a shorter string
// and the end of the file an empty one, both with kDosOk.
std::string ReadText(DosHandle h, uint32_t count = 100) {
  std::string out(count, '\0');
  uint32_t done = 0;
  EXPECT_EQ(dos::Read(h, out.data(), count, done), kDosOk);
  out.resize(done);
  return out;
}

TEST_F(DosFiles, WriteSeekReadAndTruncate) {
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\DATA.BIN", 0, h), kDosOk);
  EXPECT_EQ(WriteText(h, "hello world"), 11u);
  uint32_t pos = 99;
  ASSERT_EQ(dos::Seek(h, 0, SeekOrigin::kStart, pos), kDosOk);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(ReadText(h, 5), "hello");
  // Reading "hello" left the position at 5; one further skips the blank.
  ASSERT_EQ(dos::Seek(h, 1, SeekOrigin::kCurrent, pos), kDosOk);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(ReadText(h), "world");
  EXPECT_EQ(ReadText(h), "");  // end of file: a short (empty) read
  // The file is 11 bytes long, so five before its end is 6.
  ASSERT_EQ(dos::Seek(h, -5, SeekOrigin::kEnd, pos), kDosOk);
  EXPECT_EQ(pos, 6u);
  // Before the start: refused, and the position stays.
  EXPECT_EQ(dos::Seek(h, -100, SeekOrigin::kCurrent, pos), kDosInvalidFunction);
  // Moving by 0 from the current place is how the position is read without changing it.
  ASSERT_EQ(dos::Seek(h, 0, SeekOrigin::kCurrent, pos), kDosOk);
  EXPECT_EQ(pos, 6u);
  // A zero-byte write cuts the file at the position.
  uint32_t done = 1;
  // The position is 6, so "hello world" keeps its first six bytes.
  ASSERT_EQ(dos::Write(h, "", 0, done), kDosOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(dos::Close(h), kDosOk);
  EXPECT_EQ(Content("DATA.BIN"), "hello ");
  EXPECT_EQ(dos::Close(h), kDosInvalidHandle);
}

// ReadAt and WriteAt change one stretch of a file and leave the handle's position alone,
// with the same bounds and access as a seek, a read and a write.
TEST_F(DosFiles, ReadAtAndWriteAtKeepThePosition) {
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\REC.DAT", 0, h), kDosOk);
  EXPECT_EQ(WriteText(h, "aaaabbbbcccc"), 12u);
  uint32_t pos = 0;
  ASSERT_EQ(dos::Seek(h, 2, SeekOrigin::kStart, pos), kDosOk);
  uint32_t done = 0;
  ASSERT_EQ(dos::WriteAt(h, 4, "BBBB", 4, done), kDosOk);
  EXPECT_EQ(done, 4u);
  char got[8] = {};
  // Eight bytes are asked for at offset 6 of a 12-byte file, so six come back, the first two from
  // the WriteAt just done.
  ASSERT_EQ(dos::ReadAt(h, 6, got, 8, done), kDosOk);
  EXPECT_EQ(std::string(got, done), "BBcccc");  // short at the end of the file
  EXPECT_EQ(ReadText(h, 4), "aaBB");            // from where the seek left it
  // 0xFFFFFFF0 + 0x20 does not fit in 32 bits and would wrap round to 0x10; the range is refused,
  // not wrapped.
  EXPECT_EQ(dos::ReadAt(h, 0xFFFFFFF0u, got, 0x20, done), kDosInvalidFunction);
  EXPECT_EQ(dos::WriteAt(h, 1, "", 0, done), kDosOk);  // no cut, unlike Write
  dos::Close(h);
  EXPECT_EQ(Content("REC.DAT"), "aaaaBBBBcccc");

  ASSERT_EQ(dos::Open("T:\\REC.DAT", openmode::kRead, h), kDosOk);
  EXPECT_EQ(dos::WriteAt(h, 0, "x", 1, done), kDosAccessDenied);
  dos::Close(h);
  ASSERT_EQ(dos::Open("NUL", openmode::kReadWrite, h), kDosOk);
  // The handle may read and write, but a device has no offsets to read at, so the refusal is not
  // one of access.
  EXPECT_EQ(dos::ReadAt(h, 0, got, 1, done), kDosInvalidFunction);
  dos::Close(h);
  EXPECT_EQ(dos::ReadAt(h, 0, got, 1, done), kDosInvalidHandle);
  EXPECT_EQ(Content("REC.DAT"), "aaaaBBBBcccc");
}

TEST_F(DosFiles, OpenModesAndErrors) {
  MakeDir("Dir");
  MakeFile("FILE.TXT", "abc");
  MakeFile("RO.TXT", "ro");
  MakeReadOnly("RO.TXT");
  struct Row {
    const char* path;
    uint8_t mode;
    uint16_t result;
  };
  // A missing last part of the path gives "file not found", a missing or non-directory part before
  // it "path not found". The low bits of the mode hold the access, where 3 is no valid value; the
  // sharing bits are combined with it.
  const Row rows[] = {
      {"T:\\FILE.TXT", openmode::kRead, kDosOk},
      {"T:\\FILE.TXT", openmode::kWrite, kDosOk},
      {"T:\\FILE.TXT", openmode::kReadWrite, kDosOk},
      {"T:\\FILE.TXT", openmode::kReadWrite | openmode::kDenyNone, kDosOk},
      {"T:\\FILE.TXT", 0x03, kDosInvalidAccessCode},
      {"T:\\MISSING.TXT", openmode::kRead, kDosFileNotFound},
      {"T:\\NODIR\\FILE.TXT", openmode::kRead, kDosPathNotFound},
      {"T:\\FILE.TXT\\X.TXT", openmode::kRead, kDosPathNotFound},
      {"T:\\DIR", openmode::kRead, kDosAccessDenied},
      {"T:\\RO.TXT", openmode::kRead, kDosOk},
      {"T:\\RO.TXT", openmode::kReadWrite, kDosAccessDenied},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " mode " + std::to_string(row.mode));
    DosHandle h = 0;
    EXPECT_EQ(dos::Open(row.path, row.mode, h), row.result);
    if (row.result == kDosOk) dos::Close(h);
  }
}

TEST_F(DosFiles, HandleAccessIsEnforced) {
  MakeFile("FILE.TXT", "abc");
  DosHandle h = 0;
  ASSERT_EQ(dos::Open("T:\\FILE.TXT", openmode::kRead, h), kDosOk);
  // Starts at 7 to show that a refused call sets the count to 0 and does not leave it alone.
  uint32_t done = 7;
  EXPECT_EQ(dos::Write(h, "x", 1, done), kDosAccessDenied);
  EXPECT_EQ(done, 0u);
  dos::Close(h);
  ASSERT_EQ(dos::Open("T:\\FILE.TXT", openmode::kWrite, h), kDosOk);
  char c = 0;
  EXPECT_EQ(dos::Read(h, &c, 1, done), kDosAccessDenied);
  dos::Close(h);
  EXPECT_EQ(Content("FILE.TXT"), "abc");
}

TEST_F(DosFiles, HostDescriptorsAreCloseOnExec) {
  MakeFile("FILE.TXT", "abc");
  DosHandle h = 0;
  ASSERT_EQ(dos::Open("T:\\FILE.TXT", openmode::kRead, h), kDosOk);
  int fd = dos::HostFdOf(h);
  ASSERT_GE(fd, 0);
  // Without this flag a program started by the process would inherit the open file.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  DosHandle n = 0;
  ASSERT_EQ(dos::Open("NUL", openmode::kWrite, n), kDosOk);
  EXPECT_NE(fcntl(dos::HostFdOf(n), F_GETFD) & FD_CLOEXEC, 0);
  dos::Close(h);
  dos::Close(n);
  EXPECT_EQ(dos::HostFdOf(h), -1);
}

TEST_F(DosFiles, CreateKinds) {
  MakeFile("OLD.TXT", "old");
  DosHandle h = 0;
  EXPECT_EQ(dos::CreateNew("T:\\OLD.TXT", 0, h), kDosFileExists);
  EXPECT_EQ(Content("OLD.TXT"), "old");
  ASSERT_EQ(dos::CreateNew("T:\\FRESH.TXT", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_EQ(dos::Create("T:\\NODIR\\X.TXT", 0, h), kDosPathNotFound);
  ASSERT_EQ(dos::Create("T:\\RO.TXT", attr::kReadOnly, h), kDosOk);
  EXPECT_EQ(WriteText(h, "ro"), 2u);  // the creating handle still writes
  dos::Close(h);
  uint8_t attributes = 0;
  ASSERT_EQ(dos::GetAttributes("T:\\RO.TXT", attributes), kDosOk);
  // Only read-only was asked for; the archive bit is there because the file is new.
  EXPECT_EQ(attributes, attr::kArchive | attr::kReadOnly);
  EXPECT_EQ(dos::Create("T:\\RO.TXT", 0, h), kDosAccessDenied);
  // The refused Create must fail before it truncates anything.
  EXPECT_EQ(Content("RO.TXT"), "ro");

  MakeDir("Swap");
  std::string first;
  std::string second;
  DosHandle a = 0;
  DosHandle b = 0;
  ASSERT_EQ(dos::CreateUnique("T:\\SWAP", 0, first, a), kDosOk);
  // The directory may be given with or without its closing backslash; the path returned has
  // exactly one either way.
  ASSERT_EQ(dos::CreateUnique("T:\\SWAP\\", 0, second, b), kDosOk);
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    // "T:\SWAP\" is eight characters, so substr(8) below is the bare file name.
    ASSERT_EQ(path.substr(0, 8), "T:\\SWAP\\");
    EXPECT_TRUE(dos::IsValidName(path.substr(8)));
    EXPECT_TRUE(Exists("Swap/" + path.substr(8)));
  }
  EXPECT_EQ(WriteText(a, "image"), 5u);
  dos::Close(a);
  dos::Close(b);
  EXPECT_EQ(Content("Swap/" + first.substr(8)), "image");
  std::string none;
  EXPECT_EQ(dos::CreateUnique("T:\\NODIR", 0, none, a), kDosPathNotFound);
}

TEST_F(DosFiles, DuplicatesShareThePosition) {
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\LOG.TXT", 0, h), kDosOk);
  DosHandle copy = 0;
  ASSERT_EQ(dos::Duplicate(h, copy), kDosOk);
  EXPECT_NE(copy, h);
  WriteText(h, "one ");
  // The first write ended at 4, and the duplicate goes on from there instead of overwriting from
  // 0.
  WriteText(copy, "two");
  ASSERT_EQ(dos::Close(h), kDosOk);
  WriteText(copy, "!");  // the file stays open while a duplicate lives
  ASSERT_EQ(dos::Close(copy), kDosOk);
  EXPECT_EQ(Content("LOG.TXT"), "one two!");
  EXPECT_EQ(dos::Duplicate(h, copy), kDosInvalidHandle);
}

TEST_F(DosFiles, ForceDuplicateRedirectsStandardOutput) {
  DosHandle saved = 0;
  // Keeps the original standard output reachable; ForceDuplicate below replaces what that handle
  // number stands for.
  ASSERT_EQ(dos::Duplicate(kStdOut, saved), kDosOk);
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\OUT.TXT", 0, h), kDosOk);
  ASSERT_EQ(dos::ForceDuplicate(h, kStdOut), kDosOk);
  EXPECT_EQ(dos::HostFdOf(kStdOut), dos::HostFdOf(h));
  WriteText(kStdOut, "redirected");
  // Put back before either handle is closed, and checked by its being host descriptor 1 again.
  ASSERT_EQ(dos::ForceDuplicate(saved, kStdOut), kDosOk);
  EXPECT_EQ(dos::HostFdOf(kStdOut), 1);
  dos::Close(saved);
  dos::Close(h);
  EXPECT_EQ(Content("OUT.TXT"), "redirected");
}

TEST_F(DosFiles, HandleTableHasALimit) {
  std::vector<DosHandle> handles;
  DosHandle h = 0;
  uint16_t rc = kDosOk;
  // The bound of 1000 only ends the loop if no limit exists; normally the failing Open ends it and
  // leaves its code in rc.
  while ((rc = dos::Open("NUL", openmode::kRead, h)) == kDosOk && handles.size() < 1000) {
    handles.push_back(h);
  }
  EXPECT_EQ(rc, kDosTooManyOpenFiles);
  EXPECT_GE(handles.size(), 200u);
  for (DosHandle open : handles) dos::Close(open);
  // Closed handles must give their slots back, or the table would stay full.
  EXPECT_EQ(dos::Open("NUL", openmode::kRead, h), kDosOk);
  dos::Close(h);
}

std::string gSunk;
void Sink(std::string_view bytes) {
  gSunk.append(bytes);
}

TEST_F(DosFiles, DeviceNames) {
  MakeDir("Dir");
  // A device name counts in any case, with a drive, a directory, an extension or a closing colon.
  for (const char* path : {"NUL", "T:\\nul.txt", "T:\\DIR\\NUL", "nul:", "T:\\Dir\\Nul.Dat"}) {
    SCOPED_TRACE(path);
    DosHandle h = 0;
    ASSERT_EQ(dos::Open(path, openmode::kReadWrite, h), kDosOk);
    bool device = false;
    ASSERT_EQ(dos::IsDevice(h, device), kDosOk);
    EXPECT_TRUE(device);
    // NUL reports all six bytes as written although it keeps none, and reads as an empty file.
    EXPECT_EQ(WriteText(h, "vanish"), 6u);
    EXPECT_EQ(ReadText(h), "");
    dos::Close(h);
  }
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\NUL.TXT", 0, h), kDosOk);
  dos::Close(h);
  EXPECT_FALSE(Exists("NUL.TXT"));
  EXPECT_FALSE(Exists("nul.txt"));
  // The directory in front of a device name must still exist.
  EXPECT_EQ(dos::Open("T:\\NODIR\\NUL", openmode::kRead, h), kDosPathNotFound);
  std::string lower = "c:" + root_;  // c:\tmp\dt...\nul.txt
  // Turns the host path into a lower-case DOS path, so the directories have to be found whatever
  // case they have on the host.
  for (char& c : lower) c = c == '/' ? '\\' : static_cast<char>(std::tolower(c));
  ASSERT_EQ(dos::Open(lower + "\\nul.txt", openmode::kWrite, h), kDosOk);
  dos::Close(h);
  EXPECT_EQ(dos::Open("c:\\tmp\\nul.txt", openmode::kWrite, h), kDosOk);
  dos::Close(h);

  gSunk.clear();
  dos::SetConsoleSink(Sink);
  ASSERT_EQ(dos::Open("CON", openmode::kWrite, h), kDosOk);
  EXPECT_EQ(WriteText(h, "to the screen"), 13u);
  dos::Close(h);
  // Removed again so that later console output does not go on collecting in gSunk.
  dos::SetConsoleSink(nullptr);
  EXPECT_EQ(gSunk, "to the screen");
}

TEST_F(DosFiles, CommPortsNeedAProvider) {
  DosHandle h = 0;
  EXPECT_EQ(dos::Open("COM2", openmode::kReadWrite, h), kDosFileNotFound);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  int writeEnd = pipeFds[1];
  // A provider gets the open mode, stores a descriptor in fd and returns a DOS result code. It
  // hands out a duplicate, so closing the DOS handle leaves the test's own end of the pipe open.
  dos::RegisterDevice("COM2", [writeEnd](uint8_t, int& fd) {
    fd = dup(writeEnd);
    return fd >= 0 ? uint16_t{kDosOk} : uint16_t{kDosGeneralFailure};
  });
  ASSERT_EQ(dos::Open("com2.log", openmode::kWrite, h), kDosOk);
  bool device = false;
  dos::IsDevice(h, device);
  EXPECT_TRUE(device);
  EXPECT_EQ(WriteText(h, "ATZ"), 3u);
  dos::Close(h);
  char buf[8] = {};
  EXPECT_EQ(read(pipeFds[0], buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "ATZ");
  // A read from a line gives what has arrived instead of waiting for the full count.
  dos::RegisterDevice("COM3", [&pipeFds](uint8_t, int& fd) {
    fd = dup(pipeFds[0]);
    return uint16_t{kDosOk};
  });
  ASSERT_EQ(dos::Open("COM3", openmode::kRead, h), kDosOk);
  // Only 7 bytes are in the pipe when 100 are asked for; waiting for the rest would hang, as the
  // write end stays open.
  ASSERT_EQ(write(writeEnd, "CONNECT", 7), 7);
  EXPECT_EQ(ReadText(h, 100), "CONNECT");
  dos::Close(h);
  // A null provider takes the name away again. This one refers to the local pipeFds and must not
  // outlive the test.
  dos::RegisterDevice("COM3", nullptr);
  dos::RegisterDevice("COM2", nullptr);
  EXPECT_EQ(dos::Open("COM2", openmode::kReadWrite, h), kDosFileNotFound);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(DosFiles, DeleteRenameAndAttributes) {
  MakeDir("Dir");
  MakeFile("Keep.Txt", "k");
  MakeFile("Ro.Txt", "r");
  MakeReadOnly("Ro.Txt");
  EXPECT_EQ(dos::Delete("T:\\RO.TXT"), kDosAccessDenied);
  EXPECT_EQ(dos::Delete("T:\\DIR"), kDosAccessDenied);
  EXPECT_EQ(dos::Delete("T:\\MISSING.TXT"), kDosFileNotFound);
  EXPECT_EQ(dos::Delete("T:\\NODIR\\X.TXT"), kDosPathNotFound);

  // A rename does not replace an existing file, so KEEP.TXT is still there for the next steps.
  EXPECT_EQ(dos::Rename("T:\\KEEP.TXT", "T:\\RO.TXT"), kDosAccessDenied);
  EXPECT_EQ(dos::Rename("T:\\MISSING.TXT", "T:\\NEW.TXT"), kDosFileNotFound);
  EXPECT_EQ(dos::Rename("T:\\KEEP.TXT", "C:\\KEEP.TXT"), kDosNotSameDevice);
  ASSERT_EQ(dos::Rename("T:\\KEEP.TXT", "T:\\DIR\\Moved.Txt"), kDosOk);
  EXPECT_EQ(Content("Dir/Moved.Txt"), "k");
  EXPECT_FALSE(Exists("Keep.Txt"));
  // Both names find the same file, Moved.Txt on the host, so the target must not count as a file
  // in the way.
  ASSERT_EQ(dos::Rename("T:\\DIR\\MOVED.TXT", "T:\\DIR\\MOVED.TXT"), kDosOk);
  EXPECT_EQ(Content("Dir/MOVED.TXT"), "k");  // a case-only rename takes the new spelling

  uint8_t attributes = 0;
  ASSERT_EQ(dos::GetAttributes("T:\\DIR", attributes), kDosOk);
  EXPECT_EQ(attributes, attr::kDirectory);
  EXPECT_EQ(dos::GetAttributes("T:\\NONE.TXT", attributes), kDosFileNotFound);
  ASSERT_EQ(dos::Delete("T:\\dir\\moved.txt"), kDosOk);
  EXPECT_FALSE(Exists("Dir/MOVED.TXT"));
  EXPECT_EQ(dos::GetAttributes("T:\\DIR\\MOVED.TXT", attributes), kDosFileNotFound);
}

TEST_F(DosFiles, DirectoryServices) {
  ASSERT_EQ(dos::MakeDirectory("T:\\Box"), kDosOk);
  EXPECT_EQ(dos::MakeDirectory("T:\\BOX"), kDosAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("T:\\NODIR\\SUB"), kDosPathNotFound);
  MakeFile("Box/Pkt.Zip", "z");
  EXPECT_EQ(dos::RemoveDirectory("T:\\BOX"), kDosAccessDenied);  // not empty
  EXPECT_TRUE(Exists("Box/Pkt.Zip"));
  ASSERT_EQ(dos::Delete("T:\\BOX\\PKT.ZIP"), kDosOk);
  ASSERT_EQ(dos::ChangeDirectory("T:\\BOX"), kDosOk);
  EXPECT_EQ(dos::RemoveDirectory("T:\\BOX"), kDosCurrentDirectory);
  // The current directory cannot be removed, so the test steps out to the root first.
  ASSERT_EQ(dos::ChangeDirectory("T:\\"), kDosOk);
  ASSERT_EQ(dos::RemoveDirectory("T:\\box"), kDosOk);
  EXPECT_FALSE(Exists("Box"));
  EXPECT_EQ(dos::RemoveDirectory("T:\\BOX"), kDosPathNotFound);
  DosFindData dta;
  EXPECT_EQ(dos::FindFirst("T:\\BOX\\*.*", 0x20, dta), kDosPathNotFound);
}

TEST_F(DosFiles, FileTimeAndRemoteness) {
  DosHandle h = 0;
  ASSERT_EQ(dos::Create("T:\\STAMP.TXT", 0, h), kDosOk);
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_EQ(dos::GetFileTime(h, date, time), kDosOk);
  DosFindData dta;
  ASSERT_EQ(dos::FindFirst("T:\\STAMP.TXT", 0, dta), kDosOk);
  // The time asked by handle and the one in the directory entry must agree, in the same packed DOS
  // form.
  EXPECT_EQ(date, dta.date);
  EXPECT_EQ(time, dta.time);
  bool remote = true;
  ASSERT_EQ(dos::IsRemoteHandle(h, remote), kDosOk);
  EXPECT_FALSE(remote);  // the scratch drive lives on the local /tmp
  dos::Close(h);
  EXPECT_EQ(dos::IsRemoteHandle(h, remote), kDosInvalidHandle);
}

}  // namespace
