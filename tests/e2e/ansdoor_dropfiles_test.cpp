// The real ansdoor under each drop file a Linux BBS writes, a scripted caller on a
// socket pair: DOOR32.SYS handing over its socket (a plain and a telnet caller) or
// standard input and output, DOOR.SYS and DORINFO2.DEF as a real BBS wrote them; each
// caller reaches the menu and leaves. The local screen is in memory only and the
// program's own waits are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLineFd = 3;  // where the caller's socket is handed over
using testsupport::kMenuPrompt;

std::string Sample(const std::string& name) {
  std::ifstream in(std::string(ANS_SOURCE_DIR) + "/tests/data/dropfiles/enigma/" + name,
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Line 2 of a DOOR32.SYS replaced: the handle.
std::string WithHandle(const std::string& door32, const std::string& handle) {
  const std::size_t first = door32.find("\r\n");
  const std::size_t second = door32.find("\r\n", first + 2);
  return door32.substr(0, first + 2) + handle + door32.substr(second);
}

struct Launch {
  std::vector<std::string> args;  // after the drop directory
  std::vector<std::pair<std::string, std::string>> env;
  bool onStdio = false;      // the caller's end is also the door's standard input and output
  std::string stderrFile{};  // where standard error goes (the BBS's log); empty: nowhere
};

class AnsdoorDropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 0, 1, 'z'}, {"Mary Mary", 0, 1, 'z'}});
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
    // Display codes: the caller's name, and two that need EXITINFO.BBS.
    dir.WriteFile("answer.hlp",
                  "Hello \x06"
                  "A, flags \x06"
                  "H, birthday \x06"
                  "D.\r\n");
  }

  // The door as the BBS starts it: none of the door's settings for the line (the drop
  // file says where the caller is) unless the launch names them, and its debug log on.
  void Start(const Launch& launch) {
    if (!caller_) caller_ = std::make_unique<testsupport::ScriptedCaller>();
    testsupport::DialOptions options;
    options.program = program_;
    options.args = {drop_.dos()};
    options.args.insert(options.args.end(), launch.args.begin(), launch.args.end());
    options.cwd = door_.host();
    options.lineOn = launch.onStdio ? testsupport::DialOptions::LineOn::kStdio
                                    : testsupport::DialOptions::LineOn::kDescriptor3;
    options.bindLine = false;
    options.env = {{"VDOS_CONSOLE", "none"}, {"VDOS_CLOCK", "skip"}, {"BV_DEBUG", "ON"}};
    options.env.insert(options.env.end(), launch.env.begin(), launch.env.end());
    options.stderrPath = launch.stderrFile;
    caller_->Dial(options);
  }

  // As a BBS runs doors on a pseudo-terminal: the door's controlling terminal on all three
  // standard streams, left in cooked mode, and none of the door's settings in the
  // environment.
  void StartOnPty() {
    caller_ = std::make_unique<testsupport::ScriptedCaller>(testsupport::Link::kPseudoTerminal);
    testsupport::DialOptions options;
    options.program = program_;
    options.args = {drop_.dos()};
    options.cwd = door_.host();
    options.lineOn = testsupport::DialOptions::LineOn::kTerminal;
    options.bindLine = false;
    options.env = {{"VDOS_CLOCK", "skip"}, {"BV_DEBUG", "ON"}};
    options.unset = {"VDOS_CONSOLE", "RASEM", "OUTBUFF"};
    caller_->Dial(options);
  }

  // Until text is anywhere on the caller's screen.
  bool ReadUntil(const std::string& text) {
    return Screen().find(text) != std::string::npos || caller_->ReadUntil(text);
  }
  void Send(std::string_view bytes) { caller_->Send(bytes); }
  int Wait() { return caller_->WaitForExit(); }
  const std::string& Screen() const { return caller_->Received(); }

  // To the menu, "4" to leave, the closing screen and a normal end.
  void MenuAndOut(const std::string& bbsName) {
    ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
    Send("4");
    caller_->ReadToEnd();
    EXPECT_NE(Screen().find("Returning you to " + bbsName), std::string::npos) << Screen();
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(Screen().find("User Not Found!"), std::string::npos);
  }
  std::string DebugLog(const std::string& node = "001") const {
    return bin_.Read("DEBUG" + node + ".BVK");
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  testsupport::DosTempDir drop_;
  std::string program_;
  std::unique_ptr<testsupport::ScriptedCaller> caller_;
};

TEST_F(AnsdoorDropFiles, Door32SocketWithAPlainCaller) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), std::to_string(kLineFd)));
  Start({});
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
  // No telnet of the door's own: the BBS does the coding.
  EXPECT_EQ(Screen().find('\xFF'), std::string::npos);
  MenuAndOut("TEST ENIGMA BBS");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Drop file: DOOR32.SYS in "), std::string::npos) << log;
  EXPECT_NE(log.find("Caller's line: socket 3, plain data"), std::string::npos);
}

TEST_F(AnsdoorDropFiles, Door32WithoutExitInfoShowsHelpWithItsCodesNotAvailable) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), std::to_string(kLineFd)));
  Start({});
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
  Send("?");
  ASSERT_TRUE(ReadUntil("Please Press ENTER to continue")) << Screen();
  EXPECT_NE(Screen().find("Hello John Smith, flags N/A, birthday N/A."), std::string::npos)
      << Screen();
  Send("\r");
  MenuAndOut("TEST ENIGMA BBS");
}

// A BBS that hands over the raw telnet connection: dropfile,iac.
TEST_F(AnsdoorDropFiles, Door32SocketWithATelnetCaller) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), std::to_string(kLineFd)));
  Start({.args = {}, .env = {{"VDOS_COM1", "dropfile,iac"}}});
  // The caller's client goes on negotiating: a window size, terminal type and a request
  // the door refuses; none of it reaches the menu as a key.
  Send(std::string("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 12));
  Send(std::string("\xFF\xFA\x18\x00xterm\xFF\xF0\xFF\xFD\x05", 14));
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
  ASSERT_TRUE(caller_->ReadUntilOnWire("\xFF\xFC\x05")) << Screen();  // WONT STATUS
  EXPECT_NE(Screen().find("\xFF\xFE\x1F"), std::string::npos);        // DONT NAWS
  // Only answers: the door offers nothing of its own.
  EXPECT_EQ(Screen().find("\xFF\xFB\x01"), std::string::npos);
  EXPECT_EQ(Screen().find("\xFF\xFD\x00"), std::string::npos);
  Send("\xFF\xFF");  // a 0xFF typed: no menu key
  MenuAndOut("TEST ENIGMA BBS");
}

TEST_F(AnsdoorDropFiles, Door32WithoutAHandleTakesStandardInputAndOutput) {
  drop_.Write("door32.sys", Sample("door32.sys"));
  Start({.args = {}, .env = {}, .onStdio = true});
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog().find("Caller's line: handle -1, standard input and output"),
            std::string::npos);
}

TEST_F(AnsdoorDropFiles, Door32WithoutAHandleOnTheBbsPseudoTerminal) {
  drop_.Write("door32.sys", Sample("door32.sys"));
  StartOnPty();
  ASSERT_TRUE(ReadUntil(kMenuPrompt)) << Screen();
  // Keys without Enter, Ctrl-C a key and no signal: the line is raw.
  Send("\x03");
  Send("4");
  EXPECT_TRUE(caller_->ReadToEnd());  // the pty's end reads as EIO once the door has gone
  EXPECT_NE(Screen().find("Returning you to TEST ENIGMA BBS"), std::string::npos) << Screen();
  EXPECT_EQ(Wait(), 0);
  // The terminal was the caller's: no frame of the sysop's view was drawn on it.
  EXPECT_EQ(Screen().find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(DebugLog().find("Caller's line: handle -1, standard input and output"),
            std::string::npos);
}

TEST_F(AnsdoorDropFiles, Door32HandleThatIsNoSocketEndsAsWithoutFossil) {
  drop_.Write("door32.sys", WithHandle(Sample("door32.sys"), "9"));
  Start({.args = {}, .env = {}, .onStdio = false, .stderrFile = bin_.Host("stderr.log")});
  caller_->HangUp();
  EXPECT_EQ(Wait(), 0);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("DOOR32.SYS handle 9 is no open socket"), std::string::npos) << log;
  // The BBS's log has the warning, then the door's own about the FOSSIL driver.
  const std::string stderrText = bin_.Read("stderr.log");
  const std::size_t warning = stderrText.find("WARNING!   DOOR32.SYS handle 9 is no open socket");
  EXPECT_NE(warning, std::string::npos) << stderrText;
  EXPECT_NE(stderrText.find("WARNING!   Fossil not detected!", warning), std::string::npos)
      << stderrText;
}

TEST_F(AnsdoorDropFiles, Door32NodeLineNamesTheNode) {
  std::string door32 = WithHandle(Sample("door32.sys"), std::to_string(kLineFd));
  door32.replace(door32.rfind("1\r\n"), 1, "4");
  drop_.Write("door32.sys", door32);
  Start({});
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog("004").find("GetDorinfo completed successfully!"), std::string::npos);
}

TEST_F(AnsdoorDropFiles, BbsWaitingForTheDoorToConnect) {
  // The BBS's drop file says standard input and output; VDOS_COM1 decides.
  drop_.Write("door32.sys", Sample("door32.sys"));
  caller_ = std::make_unique<testsupport::ScriptedCaller>(testsupport::Link::kListening);
  const std::string port = std::to_string(caller_->Port());
  Start({.args = {}, .env = {{"VDOS_COM1", "connect:127.0.0.1:" + port}}, .onStdio = false});
  ASSERT_TRUE(caller_->Accept());
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog().find("Caller's line: VDOS_COM1 is set, handle -1 not used"),
            std::string::npos);
}

TEST_F(AnsdoorDropFiles, DoorSysAsALinuxBbsWroteIt) {
  drop_.Write("DOOR.SYS", Sample("DOOR.SYS"));
  Start({.args = {}, .env = {{"VDOS_COM1", "fd:3"}}, .onStdio = false});
  MenuAndOut("BBS");
  EXPECT_NE(DebugLog().find("Door.Sys is a GAP/PCBoard Style"), std::string::npos);
}

TEST_F(AnsdoorDropFiles, DorinfoOfTheNodeWithExitInfo) {
  drop_.Write("DORINFO2.DEF", Sample("DORINFO2.DEF"));
  fixture::DoorDir drop(drop_.host());
  drop.WriteExitInfo(fixture::ExitInfo{});
  Start({.args = {"/N2"}, .env = {{"VDOS_COM1", "fd:3"}}, .onStdio = false});
  MenuAndOut("TEST ENIGMA BBS");
  EXPECT_NE(DebugLog("002").find("Drop file: DORINFO2.DEF in "), std::string::npos);
}

TEST_F(AnsdoorDropFiles, DorinfoOneWithoutExitInfoStillEndsWithReasonFive) {
  drop_.Write("DORINFO1.DEF", Sample("DORINFO1.DEF"));
  drop_.Write("door32.sys", Sample("door32.sys"));
  // An earlier call's: one of this call would be read instead of DORINFO1.DEF.
  fs::last_write_time(drop_.Host("door32.sys"),
                      fs::last_write_time(drop_.Host("DORINFO1.DEF")) - std::chrono::hours(1));
  Start({.args = {}, .env = {{"VDOS_COM1", "fd:3"}}, .onStdio = false});
  EXPECT_EQ(Wait(), 5);
}

}  // namespace
