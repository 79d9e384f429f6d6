// The driver's frame filter on a real socket pair, plain and telnet: once a child that
// had COM1 has ended, a receiver's closing frames never reach the door and the caller's
// key after them does; a held byte wakes the idle wait when it is due; the purge throws
// held bytes away; a child's own bytes are never filtered.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fossil_calls.h"
#include "platform/base/clock.h"
#include "platform/base/diagnostics.h"
#include "platform/base/idle.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"
#include "support/dos_temp_dir.h"

namespace {

using namespace platform;
using fossil_calls::Call;

const std::string kZfin =
    "**\x18"
    "B0800000000022d\r\x8a";

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

void Collect(std::string_view message) {
  if (message.find("COM1: dropped") != std::string_view::npos) Notes().emplace_back(message);
}

bool DataReady() {
  return (Call(0x03).ah() & 0x01) != 0;
}

class FossilFrameFilter : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    memory::ResetMemory();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_ = fds[0];
    peer_ = fds[1];
    setenv("VDOS_COM1", ("fd:" + std::to_string(door_) + GetParam()).c_str(), 1);
    InstallClock(&clock_);
    fossil::Reset();
    fossil::InstallDriver();
    ASSERT_TRUE(fossil_calls::Activate());
    Notes().clear();
    SetDiagnosticSink(&Collect);
  }
  void TearDown() override {
    SetDiagnosticSink(nullptr);
    fossil::Reset();
    fossil::RemoveDriver();
    InstallClock(nullptr);
    for (int fd : {door_, peer_})
      if (fd >= 0) close(fd);
    unsetenv("VDOS_COM1");
    memory::ResetMemory();
  }

  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Runs a script with handles 0 and 1 on COM1, as "<COM1 >COM1" leaves them.
  uint16_t RunOnCom1(const std::string& body) {
    dir_.Write("XFER.SH", "#!/bin/sh\n" + body + "\n");
    chmod(dir_.Host("XFER.SH").c_str(), 0755);
    return fossil_calls::RunOnCom1(dir_.dos() + "XFER.SH");
  }

  // As GetKey waits: the status, then the idle wait up to its next slot.
  void IdleWait() { idle::WaitForInput(clock_.MonotonicMs() + 5000); }

  VirtualClock clock_;
  testsupport::DosTempDir dir_;
  int door_ = -1;
  int peer_ = -1;
};

TEST_P(FossilFrameFilter, AReceiversClosingFramesAfterATransferAreNoKeys) {
  // Before any transfer every byte is a key, at once.
  Send("*");
  ASSERT_TRUE(DataReady());
  EXPECT_EQ(Call(0x02).al(), '*');

  ASSERT_EQ(RunOnCom1("exit 0"), 0);
  clock_.Advance(520);  // after the door's own quiet window
  Send(kZfin + kZfin);
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(DataReady());
    IdleWait();
  }
  Send("2");
  ASSERT_TRUE(DataReady());
  EXPECT_EQ(Call(0x02).al(), '2');
  EXPECT_FALSE(DataReady());
  ASSERT_EQ(Notes().size(), 2u);
  EXPECT_NE(Notes()[0].find("hex header, type 08 (20 bytes)"), std::string::npos) << Notes()[0];
}

TEST_P(FossilFrameFilter, AHeldByteWakesTheIdleWaitWhenDueAndThePurgeDropsIt) {
  ASSERT_EQ(RunOnCom1("exit 0"), 0);
  clock_.Advance(5000);
  Send("*");
  EXPECT_FALSE(DataReady());
  const uint64_t sent = clock_.MonotonicMs();
  EXPECT_TRUE(idle::WaitForInput(sent + 5000));
  EXPECT_EQ(clock_.MonotonicMs(), sent + 500);
  ASSERT_TRUE(DataReady());
  EXPECT_EQ(Call(0x02).al(), '*');

  Send("*");
  EXPECT_FALSE(DataReady());
  Call(0x0A);
  IdleWait();
  EXPECT_FALSE(DataReady());
  Send(kZfin + "O");
  // 02h waits for the held O on the platform clock, not for a byte that never comes.
  EXPECT_EQ(Call(0x02).al(), 'O');
  EXPECT_EQ(Notes().size(), 1u);
}

TEST_P(FossilFrameFilter, AChildGetsItsFramesUnfiltered) {
  ASSERT_EQ(RunOnCom1("exit 0"), 0);
  Send(kZfin);
  ASSERT_EQ(RunOnCom1("head -c " + std::to_string(kZfin.size()) + " > " + dir_.Host("GOT")), 0);
  EXPECT_EQ(dir_.Read("GOT"), kZfin);
  EXPECT_TRUE(Notes().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, FossilFrameFilter, ::testing::Values("", ",telnet"),
                         [](const auto& info) {
                           return std::string(info.param).empty() ? "Plain" : "Telnet";
                         });

}  // namespace
