// Video and host detection against played machines: the session fields, the probes
// issued (and those that must not be), and the debug log each machine leaves behind.
#include "kit/host_detect.h"
#include "kit/kit_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/session.h"
#include "platform/base/clock.h"
#include "platform/dos/dos.h"
#include "support/machine_responder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Adapter;
using testsupport::MachineConfig;
using testsupport::MachineResponder;
using Lines = std::vector<std::string>;

// A program directory with an 8.3 name, so that the DOS view reaches the debug log.
class ProgramDir {
 public:
  // mkdtemp replaces the XXXXXX in pattern with the name it created, so host_ takes the real path.
  // If it fails, host_ stays empty, and the other members read that as no directory: the
  // destructor removes nothing and Dos() returns "".
  ProgramDir() {
    std::string pattern = (fs::temp_directory_path() / "hdXXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) host_ = pattern;
  }
  ~ProgramDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    if (!host_.empty()) fs::remove_all(host_, ignored);
  }
  // The object owns the directory on disk. A copy would remove it while the other object still
  // used it.
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  const std::string& host() const { return host_; }
  std::string Dos() const {
    std::string dos;
    // The empty test comes first, so DosPathOf is not asked about a directory that was never made.
    // Both failures give "", which Detect turns into a failed assertion.
    if (host_.empty() || platform::dos::DosPathOf(host_, dos) != platform::kDosOk) return "";
    // A path handed back ends in a backslash whether or not DosPathOf supplied one.
    return dos.back() == '\\' ? dos : dos + "\\";
  }
  // The messages of the debug log, without the " % date  time   " in front.
  Lines DebugMessages(const std::string& node) const {
    // Binary mode keeps the CR of each CR LF line end, and the loop strips it by hand. A log that
    // does not exist gives an empty list, the same as an empty log.
    std::ifstream in(host_ + "/DEBUG" + node + ".BVK", std::ios::binary);
    Lines messages;
    std::string line;
    // The sample stands in for the real prefix, and just its length counts: 27 characters, the
    // leading blank and the three trailing ones included. A change to the log's line format must
    // be followed here.
    constexpr std::size_t kPrefix = std::string(" % MM-DD-YY  HH:MM:SS.hh   ").size();
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line shorter than the prefix is kept and marked, so the comparison fails with the line
      // in view; substr would throw on a start past the end. A line of exactly 27 characters gives
      // an empty message.
      messages.push_back(line.size() >= kPrefix ? line.substr(kPrefix) : "<short>" + line);
    }
    return messages;
  }

 private:
  std::string host_;
};

// Gives each test a freshly reset kit on a virtual clock. A test may use Detect for the full
// start-up or install a responder and call the kit's steps itself.
class HostDetect : public testing::Test {
 protected:
  void SetUp() override {
    platform::InstallClock(&clock_);
    kit::ResetKit();
    // A known starting mode, so the table test can tell a mode changed by sharing (0x42) from one
    // left alone (0x02).
    kit::Host().RecordFileMode = 0x02;
  }
  void TearDown() override {
    // Some tests leave a responder installed that lives in their own body. The pointer is dropped
    // here, so nothing later calls into an object that is gone. The clock is a member of the
    // fixture and is uninstalled while it still exists.
    platform::InstallResponder(nullptr);
    platform::InstallClock(nullptr);
    kit::ResetKit();
  }
  // Runs the three start-up steps on machine, with the debug log going to dir.
  void Detect(MachineResponder& machine, const ProgramDir& dir) {
    kit::DoorSession& s = kit::Session();
    s.ProgramDir = dir.Dos();
    // A fatal assertion leaves just this helper, not the test that called it. The test then goes
    // on with a reset kit and no probes, so further failures after this message are a consequence
    // of it.
    ASSERT_FALSE(s.ProgramDir.empty()) << "no DOS path for " << dir.host();
    // Must be on before InitVideo, whose "InitVideo Begin" is the first line the expected logs
    // hold.
    s.DebugMode = true;
    platform::InstallResponder(&machine);
    // The order is part of what is tested: the expected logs have the video messages ahead of the
    // DOS and DESQview ones.
    kit::InitVideo();
    kit::DetectHost();
    kit::InitFileSharing();
    // Detached once the steps are done; the caller still owns machine and reads the recorded
    // interrupts from it afterwards.
    platform::InstallResponder(nullptr);
  }

  platform::VirtualClock clock_;
};

// An interrupt as the tables name it. ax is the whole register, function in AH and subfunction in
// AL, so 0x2B01 is function 2Bh with AL = 1.
struct Interrupt {
  uint8_t vector;
  uint16_t ax;
};

// One played machine and what the kit must make of it. The defaults describe a colour VGA under
// plain DOS 5.0, so a row names just what differs. Designated initializers must follow the order
// of declaration, so a new field has to go where the rows can still name it in order.
struct ProbeCase {
  const char* name;
  MachineConfig machine;
  // B800h is the colour text segment. Rows in video mode 7 expect B000h whatever the adapter, as
  // the EGA with a monochrome screen shows.
  uint16_t videoSegment = 0xB800;
  uint16_t videoOffset = 0;
  bool snowCheck = false;
  // The minor number is not padded here: 5 and 0 give "V5.0", 6 and 22 give "V6.22". A major of 20
  // reads as OS/2 version 2, so 20 and 30 give "OS/2 2.30".
  const char* osText = "DOS V5.0";
  bool os2 = false;
  // What the kit must report, not what the machine has: the OS/2 row plays a machine with DESQview
  // and still expects false, with no DESQview probe sent.
  bool desqview = false;
  const char* desqviewText = "";
  // Here the minor number has two digits: 4 and 2 give "4.02", 5 and 51 give "5.51".
  const char* fourDosText = "";
  const char* netwareText = "";
  const char* windowsText = "";
  // Drives two checks, the session's ShareAvailable and the host's RecordFileMode. NetWare alone
  // is enough to make it true.
  bool share = false;
  std::vector<Interrupt> issued = {};
  // Probes that must stay away, for instance the sharing calls on DOS 2, although that machine has
  // SHARE loaded.
  std::vector<Interrupt> notIssued = {};
  // Left empty, the log is not compared at all; it does not mean that an empty log is expected.
  Lines log = {};
};

// Shared by rows whose video and DOS are the defaults. It must stay above kProbeCases, which
// copies it while being initialized: objects in one source file are initialized in the order they
// are defined.
const Lines kVgaLog = {"InitVideo Begin",    "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
                       "EGAVGASystem Begin", "VGA Detected",         "Color Video Detected",
                       "InitVideo End",      "Detected DOS V5.0",    "Checking For DesqView"};

const ProbeCase kProbeCases[] = {
    {.name = "monochrome",
     .machine = {.adapter = Adapter::kMono, .videoMode = 7},
     .videoSegment = 0xB000,
     .notIssued = {{0x10, 0x1C00}, {0x10, 0x1200}},
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 7",
             "MonoChrome Video Detected", "InitVideo End", "Detected DOS V5.0",
             "Checking For DesqView"}},
    {.name = "CGA",
     .machine = {.adapter = Adapter::kCga},
     .snowCheck = true,
     .issued = {{0x10, 0x1C00}, {0x10, 0x1200}},
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
             "EGAVGASystem Begin", "EGA Detected", "EGAVGASystem End", "Color Video Detected",
             "InitVideo End", "Detected DOS V5.0", "Checking For DesqView"}},
    {.name = "EGA",
     .machine = {.adapter = Adapter::kEga},
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
             "EGAVGASystem Begin", "EGA Detected", "EGAVGASystem End", "Color Video Detected",
             "InitVideo End", "Detected DOS V5.0", "Checking For DesqView"}},
    {.name = "MCGA",
     .machine = {.adapter = Adapter::kMcga},
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
             "EGAVGASystem Begin", "MCGA Detected", "Color Video Detected", "InitVideo End",
             "Detected DOS V5.0", "Checking For DesqView"}},
    {.name = "VGA", .machine = {}, .log = kVgaLog},
    {.name = "EGA with a monochrome screen",
     .machine = {.adapter = Adapter::kEga, .videoMode = 7},
     .videoSegment = 0xB000,
     .notIssued = {{0x10, 0x1C00}}},
    {.name = "DESQview",
     .machine = {.desqview = true,
                 .desqviewMajor = 2,
                 .desqviewMinor = 42,
                 .desqviewWindow = 3,
                 .shadowSegment = 0x9F00,
                 .shadowOffset = 0x00A0},
     .videoSegment = 0x9F00,
     .videoOffset = 0x00A0,
     .desqview = true,
     .desqviewText = "DESQview 2.42 [Window 3]",
     .issued = {{0x15, 0xDE07}, {0x10, 0xFE00}},
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
             "EGAVGASystem Begin", "VGA Detected", "Color Video Detected", "InitVideo End",
             "Detected DOS V5.0", "Checking For DesqView", "\xFE Using DesqView video address ",
             "Using DesqView video address 9F00:00A0"}},
    {.name = "OS/2 DOS session",
     .machine = {.dosMajor = 20, .dosMinor = 30, .desqview = true},
     .osText = "OS/2 2.30 Dos Session",
     .os2 = true,
     .notIssued = {{0x21, 0x2B01}, {0x15, 0xDE07}},
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
             "EGAVGASystem Begin", "VGA Detected", "Color Video Detected", "InitVideo End",
             "Detected OS/2 2.30 Dos Session"}},
    {.name = "DOS 6.22",
     .machine = {.dosMajor = 6, .dosMinor = 22},
     .osText = "DOS V6.22",
     .log = {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 3",
             "EGAVGASystem Begin", "VGA Detected", "Color Video Detected", "InitVideo End",
             "Detected DOS V6.22", "Checking For DesqView"}},
    {.name = "4DOS",
     .machine = {.fourDos = true, .fourDosMajor = 4, .fourDosMinor = 2, .fourDosShell = 0},
     .fourDosText = "4Dos 4.02 [Shell 0]",
     .log = kVgaLog},
    {.name = "4DOS two-digit minor",
     .machine = {.fourDos = true, .fourDosMajor = 5, .fourDosMinor = 51, .fourDosShell = 2},
     .fourDosText = "4Dos 5.51 [Shell 2]"},
    {.name = "NetWare implies sharing",
     .machine = {.netware = true, .netwareMajor = 3, .netwareMinor = 26},
     .netwareText = "Novell Netware Shell v3.26",
     .share = true,
     .issued = {{0x21, 0xEA00}, {0x21, 0x440B}}},
    {.name = "no NetWare", .machine = {}, .notIssued = {{0x21, 0xEA00}, {0x21, 0x440B}}},
    {.name = "Windows enhanced",
     .machine = {.windows = true, .windowsMajor = 3, .windowsMinor = 10, .windowsMode = 3},
     .windowsText = "Windows 3.10 Enhanced Mode"},
    {.name = "Windows standard",
     .machine = {.windows = true, .windowsMajor = 3, .windowsMinor = 10, .windowsMode = 2},
     .windowsText = "Windows 3.10 Std. Mode"},
    {.name = "Windows other mode",
     .machine = {.windows = true, .windowsMajor = 4, .windowsMinor = 0, .windowsMode = 1},
     .windowsText = "Windows 4.0"},
    {.name = "SHARE",
     .machine = {.share = true},
     .share = true,
     .issued = {{0x2F, 0x1000}, {0x21, 0x440B}}},
    {.name = "DOS 2 skips the sharing test",
     .machine = {.dosMajor = 2, .dosMinor = 11, .share = true},
     .osText = "DOS V2.11",
     .notIssued = {{0x2F, 0x1000}, {0x21, 0x440B}}},
};

TEST_F(HostDetect, EachMachineGivesItsFieldsProbesAndLog) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so the reset is repeated per row. Without it a 0x42 or
    // a text found on one machine would carry over to the next.
    kit::ResetKit();
    kit::Host().RecordFileMode = 0x02;
    // A new directory per row, so each log starts empty and holds the messages of one machine.
    ProgramDir dir;
    MachineResponder machine(c.machine);
    Detect(machine, dir);

    const kit::DoorSession& s = kit::Session();
    EXPECT_EQ(s.VideoSegment, c.videoSegment);
    EXPECT_EQ(s.VideoOffset, c.videoOffset);
    EXPECT_EQ(s.SnowCheck, c.snowCheck);
    EXPECT_EQ(s.OsText.str(), c.osText);
    EXPECT_EQ(s.Os2Session, c.os2);
    // The major number is stored as DOS returns it: 20 in an OS/2 session, though the text says 2.
    EXPECT_EQ(s.DosMajorVersion, c.machine.dosMajor);
    EXPECT_EQ(s.DesqviewPresent, c.desqview);
    EXPECT_EQ(s.DesqviewText.str(), c.desqviewText);
    EXPECT_EQ(s.FourDosText.str(), c.fourDosText);
    EXPECT_EQ(s.NetwareText.str(), c.netwareText);
    EXPECT_EQ(s.WindowsText.str(), c.windowsText);
    EXPECT_EQ(s.ShareAvailable, c.share);
    // With sharing, bit 40h (deny none in a DOS open mode) joins the 02h set above: 02h + 40h =
    // 42h.
    EXPECT_EQ(kit::Host().RecordFileMode, c.share ? 0x42 : 0x02);
    for (const Interrupt& i : c.issued) {
      // On failure the vector is printed through int, because a uint8_t would come out as a
      // character.
      EXPECT_TRUE(machine.WasIssued(i.vector, i.ax))
          << "INT " << std::hex << int{i.vector} << " AX=" << i.ax << " not issued";
    }
    for (const Interrupt& i : c.notIssued) {
      EXPECT_FALSE(machine.WasIssued(i.vector, i.ax))
          << "INT " << std::hex << int{i.vector} << " AX=" << i.ax << " issued";
    }
    if (!c.log.empty()) {
      EXPECT_EQ(dir.DebugMessages(s.NodeText.str()), c.log);
    }
  }
}

TEST_F(HostDetect, ProbesCarryTheirRegisterValues) {
  ProgramDir dir;
  MachineResponder machine({.desqview = true, .share = true});
  Detect(machine, dir);
  // The flags show that a probe was really seen. Without them the register checks in the loop
  // would pass just as well if the call had never been made.
  bool sawRetry = false, sawDesqview = false, sawEga = false, sawWindows = false;
  for (const testsupport::IssuedInterrupt& call : machine.Issued()) {
    if (call.vector == 0x21 && call.in.ax == 0x440B) {
      sawRetry = true;
      // For INT 21h AX=440Bh, CX is the pause between retries and DX the number of retries.
      EXPECT_EQ(call.in.cx, 10);
      EXPECT_EQ(call.in.dx, 8);
    }
    if (call.vector == 0x21 && call.in.ax == 0x2B01) {
      sawDesqview = true;
      // Function 2Bh is DOS's set-date call, and CX is the year: 4445h is 17477, far past the last
      // year DOS accepts. A DOS without DESQview therefore refuses the call and leaves the date
      // alone.
      EXPECT_EQ(call.in.cx, 0x4445);
      EXPECT_EQ(call.in.dx, 0x5351);
    }
    if (call.vector == 0x10 && call.in.ax == 0x1C00) {
      EXPECT_EQ(call.in.cx, 7);
    }
    if (call.vector == 0x10 && call.in.ax == 0xFE00) {
      // DESQview is asked with the address the kit had, B800h:0000h.
      EXPECT_EQ(call.in.es, 0xB800);
      EXPECT_EQ(call.in.di, 0);
    }
    if (call.vector == 0x2F && call.in.ax == 0x160A) {
      sawWindows = true;
      EXPECT_EQ(call.in.bx, 0);
      EXPECT_EQ(call.in.cx, 0);
      EXPECT_EQ(call.in.dx, 0);
    }
    if (call.vector == 0x2F && call.in.ax == 0xD44D) {
      // Just BH is pinned; BL may hold anything.
      EXPECT_EQ(call.in.bh(), 0);
    }
  }
  EXPECT_TRUE(sawRetry && sawDesqview && sawWindows);
  // With a VGA answering, the EGA query is never needed.
  for (const testsupport::IssuedInterrupt& call : machine.Issued()) {
    // Matches on AH and BL, so the query counts whatever AL holds.
    sawEga = sawEga || (call.vector == 0x10 && call.in.ah() == 0x12 && call.in.bl() == 0x10);
  }
  EXPECT_FALSE(sawEga);
}

// On a CGA neither the VGA nor the EGA query succeeds, so EGAVGASystem goes through both, and the
// EGA one is the last interrupt recorded. CX must be loaded afresh for it, since the 1C00h probe
// before it runs with 7.
TEST_F(HostDetect, EgaProbeAsksWithCxFfff) {
  MachineResponder machine({.adapter = Adapter::kCga});
  platform::InstallResponder(&machine);
  EXPECT_FALSE(kit::EGAVGASystem());
  // back() on an empty list is undefined, hence the fatal form.
  ASSERT_FALSE(machine.Issued().empty());
  const testsupport::IssuedInterrupt& last = machine.Issued().back();
  EXPECT_EQ(last.in.ah(), 0x12);
  EXPECT_EQ(last.in.bl(), 0x10);
  EXPECT_EQ(last.in.cx, 0xFFFF);
}

TEST_F(HostDetect, NoDebugFileWithoutDebugMode) {
  ProgramDir dir;
  // A valid directory is set, so that the missing file can be put down to DebugMode being off.
  kit::Session().ProgramDir = dir.Dos();
  MachineResponder machine({.desqview = true});
  platform::InstallResponder(&machine);
  kit::InitVideo();
  kit::DetectHost();
  // Shows that detection really ran past the point where it would have logged.
  EXPECT_TRUE(kit::Session().DesqviewPresent);
  // Asks for the file itself, since DebugMessages returns the same empty list for a missing log
  // and an empty one.
  EXPECT_FALSE(fs::exists(dir.host() + "/DEBUG001.BVK"));
}

// Runs with no responder installed, so the platform layer answers the probes itself. Tests that
// play no machine rest on these values.
TEST_F(HostDetect, TheHostMachineIsAVgaUnderPlainDos5) {
  kit::InitVideo();
  kit::DetectHost();
  kit::InitFileSharing();
  const kit::DoorSession& s = kit::Session();
  EXPECT_EQ(s.VideoSegment, 0xB800);
  EXPECT_FALSE(s.SnowCheck);
  EXPECT_EQ(s.OsText.str(), "DOS V5.0");
  EXPECT_FALSE(s.DesqviewPresent);
  EXPECT_TRUE(s.FourDosText.empty());
  EXPECT_TRUE(s.NetwareText.empty());
  EXPECT_TRUE(s.WindowsText.empty());
  EXPECT_FALSE(s.ShareAvailable);
}

TEST_F(HostDetect, IdleHookReleasesTheSliceToWhoeverRuns) {
  struct IdleCase {
    const char* name;
    MachineConfig machine;
    // The complete list in order, so an empty one means that no interrupt at all may be issued.
    std::vector<Interrupt> expected;
  };
  // DESQview comes before the DOS version: it gets its own call even on DOS 4. Without it, the INT
  // 2Fh call goes out on major 5, 6 and 20, but not on 4.
  const IdleCase cases[] = {
      {"DESQview", {.desqview = true}, {{0x15, 0x1000}}},
      {"DOS 5", {}, {{0x2F, 0x1680}}},
      {"DOS 6.22", {.dosMajor = 6, .dosMinor = 22}, {{0x2F, 0x1680}}},
      {"OS/2", {.dosMajor = 20, .dosMinor = 30}, {{0x2F, 0x1680}}},
      {"DOS 4", {.dosMajor = 4, .dosMinor = 1}, {}},
      {"DESQview on DOS 4", {.dosMajor = 4, .desqview = true}, {{0x15, 0x1000}}},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.name);
    kit::ResetKit();
    MachineResponder machine(c.machine);
    platform::InstallResponder(&machine);
    // Must come before GiveUpTimeSlice, whose choice of call depends on the host found here.
    kit::DetectHost();
    // Drops the detection probes, so the list below holds just what GiveUpTimeSlice issued.
    machine.ClearIssued();
    kit::GiveUpTimeSlice();
    // Fatal, because the loop indexes Issued() by the expected size.
    ASSERT_EQ(machine.Issued().size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(machine.Issued()[i].vector, c.expected[i].vector);
      EXPECT_EQ(machine.Issued()[i].in.ax, c.expected[i].ax);
    }
  }
}

}  // namespace
