// A drop file's handle as COM1: a telnet socket coded without offers, a serial port's
// descriptor, no handle (standard input and output), a handle that is no socket, and
// VDOS_COM1 that keeps its own line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "fossil_calls.h"
#include "platform/base/caller_streams.h"
#include "platform/line/fossil_driver.h"
#include "platform/line/handover.h"
#include "platform/machine/interrupts.h"

namespace {

using fossil_calls::Activate;
using fossil_calls::Call;
using fossil_calls::ReadPeer;
using platform::Registers;
using platform::fossil::HandedLine;
using platform::fossil::HandOverLine;
using platform::fossil::HandOverResult;

class FossilHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    platform::fossil::Reset();
    platform::fossil::InstallDriver();
  }
  void TearDown() override {
    platform::fossil::Reset();
    platform::fossil::RemoveDriver();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    unsetenv("VDOS_COM1");
  }
  int Keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  std::vector<int> fds_;
};

TEST_F(FossilHandOver, TelnetSocketIsCodedWithoutOffers) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int door = Keep(pair[0]);
  const int caller = Keep(pair[1]);
  ASSERT_EQ(HandOverLine(0, HandedLine::kTelnetSocket, door), HandOverResult::kTaken);
  EXPECT_FALSE(platform::caller_streams::CallerOnStandardStreams());
  ASSERT_TRUE(Activate());
  EXPECT_EQ(Call(0x0B, 'X').ax, 1);
  EXPECT_EQ(Call(0x0B, 0xFF).ax, 1);
  Call(0x03);
  Call(0x03);  // the door polls: what it wrote goes out
  // Nothing of the driver's own comes before the door's bytes; 0xFF goes out doubled.
  EXPECT_EQ(ReadPeer(caller, 3), "X\xFF\xFF");
  EXPECT_NE(fcntl(door, F_GETFD) & FD_CLOEXEC, 0);  // reaches no child

  // Commands are taken out, CR LF is one CR for the door, IAC IAC one 0xFF.
  const std::string in(
      "a\xFF\xF1"
      "b\r\nc\xFF\xFF",
      9);
  ASSERT_EQ(write(caller, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string read;
  for (int i = 0; i < 5; ++i) read.push_back(static_cast<char>(Call(0x02).al()));
  EXPECT_EQ(read, "ab\rc\xFF");
}

TEST_F(FossilHandOver, HandleThatIsNoOpenSocketGivesNoLine) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  Keep(pipeFds[0]);
  Keep(pipeFds[1]);
  for (int64_t handle : {int64_t{pipeFds[0]}, int64_t{999}, int64_t{1} << 40}) {
    SCOPED_TRACE(handle);
    platform::fossil::Reset();
    EXPECT_EQ(HandOverLine(0, HandedLine::kTelnetSocket, handle), HandOverResult::kNoLine);
    EXPECT_FALSE(Activate());
  }
  // Even where standard input would have been the line: the drop file said otherwise.
  platform::fossil::Reset();
  EXPECT_EQ(HandOverLine(0, HandedLine::kNone, 0), HandOverResult::kNoLine);
  EXPECT_FALSE(Activate());
}

TEST_F(FossilHandOver, NoHandleIsStandardInputAndOutput) {
  EXPECT_EQ(HandOverLine(0, HandedLine::kTelnetSocket, -1), HandOverResult::kStandardStreams);
  EXPECT_TRUE(platform::caller_streams::CallerOnStandardStreams());
  // The test's own standard streams are whatever ctest gave: only the mark is checked.
}

TEST_F(FossilHandOver, VdosComOneKeepsItsLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Keep(pair[0]);
  const int caller = Keep(pair[1]);
  setenv("VDOS_COM1", ("fd:" + std::to_string(pair[0]) + ",telnet").c_str(), 1);
  platform::fossil::Reset();
  EXPECT_EQ(HandOverLine(0, HandedLine::kTelnetSocket, -1), HandOverResult::kEnvironment);
  EXPECT_FALSE(platform::caller_streams::CallerOnStandardStreams());
  ASSERT_TRUE(Activate());
  EXPECT_EQ(ReadPeer(caller, 3).substr(0, 3), "\xFF\xFB\x01");  // VDOS_COM1's telnet offers
}

TEST_F(FossilHandOver, DropfileSettingAddsUtf8ToTheHandedSocket) {
  setenv("VDOS_COM1", "dropfile,utf8", 1);
  platform::fossil::Reset();
  EXPECT_FALSE(Activate());  // nothing handed over yet: no line
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int door = Keep(pair[0]);
  const int caller = Keep(pair[1]);
  ASSERT_EQ(HandOverLine(0, HandedLine::kTelnetSocket, door), HandOverResult::kTaken);
  ASSERT_TRUE(Activate());
  EXPECT_EQ(Call(0x0B, 0xC9).ax, 1);
  Call(0x03);
  Call(0x03);                                // the door polls: what it wrote goes out
  EXPECT_EQ(ReadPeer(caller, 3), "\u2554");  // UTF-8, and no offers before it
}

TEST_F(FossilHandOver, SerialPortDescriptorIsThePort) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Keep(master);
  Keep(slave);
  struct termios raw {};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  ASSERT_EQ(HandOverLine(0, HandedLine::kSerialPort, slave), HandOverResult::kTaken);
  ASSERT_TRUE(Activate());
  EXPECT_EQ(Call(0x0B, '\n').ax, 1);
  Call(0x03);
  Call(0x03);                            // the door polls: what it wrote goes out
  EXPECT_EQ(ReadPeer(master, 1), "\n");  // the port in raw mode: no CR added
  ASSERT_EQ(write(master, "k", 1), 1);
  EXPECT_EQ(Call(0x02).al(), 'k');

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Keep(pair[0]);
  Keep(pair[1]);
  platform::fossil::Reset();
  EXPECT_EQ(HandOverLine(0, HandedLine::kSerialPort, pair[0]), HandOverResult::kNoLine);
  EXPECT_EQ(HandOverLine(0, HandedLine::kSerialPort, -1), HandOverResult::kNoLine);
}

}  // namespace
