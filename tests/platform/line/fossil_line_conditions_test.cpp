// The FOSSIL driver when the line is slow, stalled, a terminal or TCP: the exit
// delivers what the driver took (bounded by the transmit timeout), a call that cannot
// go on sleeps until the next second on the platform clock instead of returning at
// once, 0Ah purges, SIGTERM is a lost carrier, a terminal line is raw while the driver
// has it, and a TCP line gets keep-alive probes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "fossil_calls.h"
#include "platform/base/clock.h"
#include "platform/base/process.h"
#include "platform/line/fossil_driver.h"
#include "platform/machine/interrupts.h"
#include "support/exit_capture.h"

namespace {

using fossil_calls::Activate;
using fossil_calls::Call;
using platform::Registers;

bool Room() {
  return (Call(0x03).ah() & 0x20) != 0;
}

class FossilLineConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fossil::Reset();
    platform::fossil::InstallDriver();
  }
  void TearDown() override {
    platform::fossil::Reset();
    platform::fossil::RemoveDriver();
    platform::InstallClock(nullptr);
    for (int fd : {door_, peer_})
      if (fd >= 0) close(fd);
    unsetenv("VDOS_COM1");
  }

  // A socket pair with small buffers: the door's end is COM1.
  void SmallSocket() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_ = fds[0];
    peer_ = fds[1];
    for (int fd : fds) {
      const int bytes = 1024;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    Bind("fd:" + std::to_string(door_));
  }
  void Bind(const std::string& value) {
    setenv("VDOS_COM1", value.c_str(), 1);
    platform::fossil::Reset();
    ASSERT_TRUE(Activate());
  }
  // Transmits until the driver has no room: what it took, in order.
  std::string Fill() {
    std::string sent;
    for (int i = 0; Room() && i < 100000; ++i) {
      const char c = static_cast<char>('a' + i % 26);
      if (Call(0x0B, static_cast<uint8_t>(c)).ax != 1) break;
      sent.push_back(c);
    }
    return sent;
  }

  int door_ = -1;
  int peer_ = -1;
};

TEST_F(FossilLineConditions, TheExitDeliversWhatTheDriverTookToASlowReader) {
  SmallSocket();
  const std::string sent = Fill();
  ASSERT_GT(sent.size(), 4000u);
  std::string got;
  std::thread reader([&] {
    char buffer[256];
    for (;;) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(peer_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.size() >= sent.size()) break;
      poll(nullptr, 0, 5);  // the caller's own slow pace
    }
  });
  exitcapture::ExitCapture capture;
  EXPECT_EQ(exitcapture::EndCode([] { platform::EndProcess(0); }), 0);
  reader.join();
  EXPECT_EQ(got, sent);
}

TEST_F(FossilLineConditions, TheExitGivesUpOnALineThatTakesNothingAfterTheTransmitTimeout) {
  SmallSocket();
  ASSERT_GT(Fill().size(), 4000u);
  platform::VirtualClock clock;
  platform::InstallClock(&clock);
  exitcapture::ExitCapture capture;
  EXPECT_EQ(exitcapture::EndCode([] { platform::EndProcess(3); }), 3);
  EXPECT_GE(clock.MonotonicMs(), 60000u);
  EXPECT_LT(clock.MonotonicMs(), 61000u);
}

// A door looping on a full line (0Bh refused, 19h taking nothing, 03h finding the
// output not moving) is put to sleep until the platform clock's seconds change.
TEST_F(FossilLineConditions, CallsThatCannotGoOnSleepToTheNextSecond) {
  SmallSocket();
  Fill();
  platform::VirtualClock clock({2026, 12, 22, 2, 12, 0, 0, 50});
  platform::InstallClock(&clock);
  EXPECT_EQ(Call(0x0B, 'x').ax, 0);
  EXPECT_EQ(clock.MonotonicMs(), 500u);  // from hundredths 50 to the next second
  for (int i = 0; i < 60; ++i) Call(0x0B, 'x');
  EXPECT_EQ(clock.MonotonicMs(), 60500u);
  const uint64_t before = clock.MonotonicMs();
  Call(0x03);
  EXPECT_EQ(clock.MonotonicMs(), before);  // one status is an answer, not a wait
  Call(0x03);
  EXPECT_EQ(clock.MonotonicMs(), before + 1000);
  Registers block;
  block.set_ah(0x19);
  block.cx = 10;
  block.dx = 0;
  platform::Intr(0x14, block);
  EXPECT_EQ(block.ax, 0);
  EXPECT_EQ(clock.MonotonicMs(), before + 2000);
  // Once the caller reads, the line moves and nothing waits.
  char sink[65536];
  while (recv(peer_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  for (int i = 0; i < 100 && !(Call(0x03).ah() & 0x40); ++i) {
    while (recv(peer_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  EXPECT_EQ(Call(0x0B, 'y').ax, 1);
}

TEST_F(FossilLineConditions, PurgeInputDropsWhatTheCallerSent) {
  SmallSocket();
  ASSERT_EQ(write(peer_, "abc", 3), 3);
  for (int i = 0; i < 100 && !(Call(0x03).ah() & 0x01); ++i) poll(nullptr, 0, 5);
  ASSERT_NE(Call(0x03).ah() & 0x01, 0);
  ASSERT_EQ(write(peer_, "def", 3), 3);  // still in the line, not yet read by the driver
  Call(0x0A);
  EXPECT_EQ(Call(0x03).ah() & 0x01, 0);
  ASSERT_EQ(write(peer_, "g", 1), 1);
  for (int i = 0; i < 100 && !(Call(0x03).ah() & 0x01); ++i) poll(nullptr, 0, 5);
  EXPECT_EQ(Call(0x02).al(), 'g');
}

TEST_F(FossilLineConditions, SigtermIsALostCarrier) {
  SmallSocket();
  ASSERT_NE(Call(0x03).al() & 0x80, 0);
  raise(SIGTERM);
  EXPECT_EQ(Call(0x03).al() & 0x80, 0);
}

TEST_F(FossilLineConditions, ATerminalLineIsRawWhileTheDriverHasIt) {
  int slave = -1;
  ASSERT_EQ(openpty(&peer_, &slave, nullptr, nullptr, nullptr), 0);
  door_ = slave;
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & (ICANON | ECHO | ISIG), 0u);
  Bind("fd:" + std::to_string(slave));
  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  ASSERT_EQ(write(peer_, "\x03\x1A\r", 3), 3);  // Ctrl-C, Ctrl-Z and CR are bytes
  std::string got;
  for (int i = 0; i < 200 && got.size() < 3; ++i) {
    if (Call(0x03).ah() & 0x01) {
      got.push_back(static_cast<char>(Call(0x02).al()));
    } else {
      poll(nullptr, 0, 5);
    }
  }
  EXPECT_EQ(got, "\x03\x1A\r");
  platform::fossil::Reset();
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(FossilLineConditions, ATcpLineGetsKeepAliveProbes) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  peer_ = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  door_ = accept(listener, nullptr, nullptr);
  close(listener);
  Bind("fd:" + std::to_string(door_));
  auto option = [&](int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    getsockopt(door_, level, name, &value, &size);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

}  // namespace
