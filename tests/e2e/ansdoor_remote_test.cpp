// The real ansdoor with a remote caller: the scripted caller on a socket pair or a
// loopback TCP connection, the door's FOSSIL driver on the other end (an inherited
// descriptor, or standard input and output), the local screen in memory only and the
// program's own waits skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/door_prompts.h"
#include "support/dos_temp_dir.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Coding;
using testsupport::DialOptions;
using testsupport::Link;
using testsupport::ScriptedCaller;
using Ms = ScriptedCaller::Ms;

using testsupport::kMenuPrompt;

class AnsdoorRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fixture::CopyProgram("ansdoor", bin_.host());
    fixture::DoorDir dir(door_.host());
    dir.WriteUsers({{"John Smith", 0, 1, 'z'}});
    dir.WriteCall();
    dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  }

  DialOptions Door(DialOptions::LineOn lineOn = DialOptions::LineOn::kDescriptor3) const {
    DialOptions options;
    options.program = program_;
    options.args = {door_.dos(), "/N7"};
    options.cwd = door_.host();
    options.lineOn = lineOn;
    return options;
  }

  testsupport::DosTempDir bin_;
  testsupport::DosTempDir door_;
  std::string program_;
};

enum class Pace { kFull, kSlow, kStopsAtTheMenu };

struct LineCase {
  const char* name;
  Link link;
  Coding coding;
  DialOptions::LineOn lineOn;
  Pace pace;
};

const LineCase kLines[] = {
    {"SocketOnDescriptor3", Link::kSocketPair, Coding::kPlain, DialOptions::LineOn::kDescriptor3,
     Pace::kFull},
    {"SocketOnStdio", Link::kSocketPair, Coding::kPlain, DialOptions::LineOn::kStdio, Pace::kFull},
    {"TcpOnDescriptor3", Link::kLoopbackTcp, Coding::kPlain, DialOptions::LineOn::kDescriptor3,
     Pace::kFull},
    {"TelnetOverTcp", Link::kLoopbackTcp, Coding::kTelnet, DialOptions::LineOn::kDescriptor3,
     Pace::kFull},
    {"SlowReader", Link::kSocketPair, Coding::kPlain, DialOptions::LineOn::kDescriptor3,
     Pace::kSlow},
    // What the door writes after the caller stops reading waits in the line for the caller.
    {"ReaderStopsAtTheMenu", Link::kLoopbackTcp, Coding::kPlain, DialOptions::LineOn::kStdio,
     Pace::kStopsAtTheMenu},
};

TEST_F(AnsdoorRemote, CallerReachesTheMenuAndLeaves) {
  std::string firstMenu;  // every line shows the caller the same menu
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    ScriptedCaller caller(c.link, c.coding);
    if (c.pace == Pace::kSlow) caller.ReadSlowly(7, Ms(1));
    caller.Dial(Door(c.lineOn));
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    const std::string menu = caller.Received().substr(0, caller.Mark());
    EXPECT_NE(menu.find("\x1b[0;1;33;40m"), std::string::npos);
    EXPECT_NE(menu.find("\x1b[0;1;32;40mEnter your Choice - "), std::string::npos);
    if (firstMenu.empty()) firstMenu = menu;
    EXPECT_TRUE(menu == firstMenu) << menu;
    if (c.coding == Coding::kTelnet) {
      EXPECT_TRUE(caller.TelnetBinary());
    }

    if (c.pace == Pace::kStopsAtTheMenu) caller.StopReading();
    caller.Send("4");
    EXPECT_EQ(caller.WaitForExit(), 0);
    caller.ResumeReading();
    EXPECT_TRUE(caller.ReadToEnd());
    EXPECT_NE(caller.SinceMark().find("Returning you to DEMO BBS"), std::string::npos)
        << caller.SinceMark();
  }
}

TEST_F(AnsdoorRemote, CallerHangingUpAtTheMenuEndsWithCarrierLost) {
  for (const Link link : {Link::kSocketPair, Link::kLoopbackTcp}) {
    SCOPED_TRACE(link == Link::kSocketPair ? "socket pair" : "TCP");
    ScriptedCaller caller(link);
    caller.Dial(Door());
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
    caller.HangUp();
    EXPECT_EQ(caller.WaitForExit(), 1);
    const std::string log = bin_.Read("ERROR007.ERR");
    EXPECT_NE(log.find("Carrier Lost"), std::string::npos) << log;
    fs::remove(bin_.Host("ERROR007.ERR"));
  }
}

TEST_F(AnsdoorRemote, TelnetLineNegotiatesAndEscapes) {
  ScriptedCaller caller(Link::kSocketPair, Coding::kTelnet);
  caller.Dial(Door());
  // The offer comes first, before any text; the caller agrees to all of it as it reads.
  ASSERT_TRUE(caller.ReadUntilOnWire("\xFF\xFD"));
  EXPECT_EQ(
      caller.Wire().rfind(std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12), 0),
      0u)
      << caller.Wire();
  // It asks for something else, sends an escaped 0xFF (not a menu key) and a key behind
  // a subnegotiation.
  caller.SendRaw("\xFF\xFD\x1F");  // DO NAWS: refused
  ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.Received();
  ASSERT_TRUE(caller.ReadUntilOnWire("\xFF\xFC\x1F")) << caller.Wire();
  EXPECT_EQ(caller.Wire().find("\xFF\xFB\x01", 3),
            std::string::npos);  // agreement not acknowledged
  EXPECT_TRUE(caller.TelnetBinary());
  caller.Send("\xFF");
  caller.SendRaw("\xFF\xFA\x18\x01xterm\xFF\xF0");
  caller.Send("4");
  EXPECT_TRUE(caller.ReadToEnd());
  EXPECT_NE(caller.Received().find("Returning you to DEMO BBS"), std::string::npos);
  EXPECT_EQ(caller.WaitForExit(), 0);
}

}  // namespace
