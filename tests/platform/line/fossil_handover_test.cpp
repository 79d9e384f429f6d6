// A drop file's handle as COM1: a socket (plain unless VDOS_COM1=dropfile asks for
// telnet), a serial port's descriptor, no handle (standard input and output), a handle
// that is no socket, local mode, and VDOS_COM1 that keeps its own line.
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

namespace platform::fossil {

void PrintTo(const HandOver& handOver, std::ostream* out) {
  *out << "result " << static_cast<int>(handOver.result) << ", coding "
       << static_cast<int>(handOver.coding);
}

}  // namespace platform::fossil

namespace {

using fossil_calls::Activate;
using fossil_calls::Call;
using fossil_calls::ReadPeer;
using platform::Registers;
using platform::fossil::HandedLine;
using platform::fossil::HandOver;
using platform::fossil::HandOverLine;
using platform::fossil::HandOverResult;
using platform::fossil::LineCoding;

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

// What the driver does to a handed-over socket's bytes: as they are by default (the
// BBSes that hand one over do the telnet coding themselves), telnet-coded with
// "dropfile,iac", with the door's own offers with "dropfile,telnet".
TEST_F(FossilHandOver, HandedSocketIsPlainUnlessDropfileAsksForTelnet) {
  struct Row {
    const char* setting;  // VDOS_COM1, nullptr: unset
    LineCoding coding;
    std::string opening;  // what the driver sends before the door's bytes
    std::string doorOut;  // the door's 'X', 0xFF and 0xC9 on the wire
    std::string callerIn;
    std::string doorIn;  // what the door reads of callerIn
  };
  const std::string in(
      "a\xFF\xF1"
      "b\r\nc\xFF\xFF\r\0",
      11);
  const Row rows[] = {
      {nullptr, LineCoding::kPlain, "", "X\xFF\xC9", in, in},
      {"dropfile", LineCoding::kPlain, "", "X\xFF\xC9", in, in},
      {"dropfile,utf8", LineCoding::kPlain, "", "X\u00A0\u2554", "a", "a"},
      // Commands out, IAC IAC one 0xFF, CR LF and CR NUL one CR for the door.
      {"dropfile,iac", LineCoding::kTelnet, "", "X\xFF\xFF\xC9", in, "ab\rc\xFF\r"},
      {"dropfile,telnet", LineCoding::kNegotiation,
       std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12), "X\xFF\xFF\xC9", in,
       "ab\rc\xFF\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting == nullptr ? "unset" : row.setting);
    if (row.setting != nullptr) {
      setenv("VDOS_COM1", row.setting, 1);
    } else {
      unsetenv("VDOS_COM1");
    }
    platform::fossil::Reset();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int door = Keep(pair[0]);
    const int caller = Keep(pair[1]);
    EXPECT_EQ(HandOverLine(0, HandedLine::kTelnetSocket, door),
              (HandOver{HandOverResult::kTaken, row.coding}));
    EXPECT_FALSE(platform::caller_streams::CallerOnStandardStreams());
    ASSERT_TRUE(Activate());
    EXPECT_NE(fcntl(door, F_GETFD) & FD_CLOEXEC, 0);  // reaches no child
    for (uint8_t byte : {uint8_t{'X'}, uint8_t{0xFF}, uint8_t{0xC9}}) Call(0x0B, byte);
    Call(0x03);
    Call(0x03);  // the door polls: what it wrote goes out
    EXPECT_EQ(ReadPeer(caller, row.opening.size() + row.doorOut.size()), row.opening + row.doorOut);
    ASSERT_EQ(write(caller, row.callerIn.data(), row.callerIn.size()),
              static_cast<ssize_t>(row.callerIn.size()));
    std::string read;
    while (read.size() < row.doorIn.size()) read.push_back(static_cast<char>(Call(0x02).al()));
    EXPECT_EQ(read, row.doorIn);
  }
}

// Every drop-file line with every kind of VDOS_COM1: what the port is bound to.
TEST_F(FossilHandOver, WhatEachHandOverGives) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  Keep(pipeFds[0]);
  Keep(pipeFds[1]);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int socket = Keep(pair[0]);
  Keep(pair[1]);
  const HandOver standard{HandOverResult::kStandardStreams, LineCoding::kPlain};
  const HandOver environment{HandOverResult::kEnvironment};
  const HandOver noLine{HandOverResult::kNoLine};
  const HandOver local{HandOverResult::kLocal};
  struct Row {
    const char* setting;
    HandedLine kind;
    int64_t handle;
    HandOver expected;
    bool onStandardStreams;
  };
  const Row rows[] = {
      {nullptr, HandedLine::kTelnetSocket, -1, standard, true},
      {"dropfile", HandedLine::kTelnetSocket, -1, standard, true},
      {"dropfile,iac",
       HandedLine::kTelnetSocket,
       -1,
       {HandOverResult::kStandardStreams, LineCoding::kTelnet},
       true},
      {nullptr, HandedLine::kTelnetSocket, pipeFds[0], noLine, false},
      {nullptr, HandedLine::kTelnetSocket, 999, noLine, false},
      {nullptr, HandedLine::kTelnetSocket, int64_t{1} << 40, noLine, false},
      {"dropfile,iac", HandedLine::kTelnetSocket, pipeFds[0], noLine, false},
      // Only -1 means standard input and output: another negative handle is no line.
      {nullptr, HandedLine::kTelnetSocket, -2, noLine, false},
      // Even where standard input would have been the line: the drop file said otherwise.
      {nullptr, HandedLine::kNone, 0, noLine, false},
      // VDOS_COM1 names the line whatever the drop file says.
      {"stdio", HandedLine::kTelnetSocket, -1, environment, false},
      {"fd:0", HandedLine::kTelnetSocket, socket, environment, false},
      {"stdio", HandedLine::kLocal, -1, environment, false},
      {"fd:6,telnet", HandedLine::kLocal, 6, environment, false},
      {"connect:/run/bbs.sock", HandedLine::kLocal, -1, environment, false},
      // Set but not understood: no line rather than a local mode nobody asked for.
      {"nonsense", HandedLine::kLocal, -1, environment, false},
      // Comm type 0 is local mode unless VDOS_COM1 names a line.
      {nullptr, HandedLine::kLocal, -1, local, false},
      {nullptr, HandedLine::kLocal, socket, local, false},
      {"dropfile", HandedLine::kLocal, -1, local, false},
      {"dropfile,iac", HandedLine::kLocal, -1, local, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setting == nullptr ? "unset" : row.setting) + " kind " +
                 std::to_string(static_cast<int>(row.kind)) + " handle " +
                 std::to_string(row.handle));
    if (row.setting != nullptr) {
      setenv("VDOS_COM1", row.setting, 1);
    } else {
      unsetenv("VDOS_COM1");
    }
    platform::fossil::Reset();
    EXPECT_EQ(HandOverLine(0, row.kind, row.handle), row.expected);
    EXPECT_EQ(platform::caller_streams::CallerOnStandardStreams(), row.onStandardStreams);
    if (row.expected.result == HandOverResult::kNoLine) {
      EXPECT_FALSE(Activate());
    }
  }
}

TEST_F(FossilHandOver, VdosComOneKeepsItsLineOverASocketAndOverLocalMode) {
  for (HandedLine kind : {HandedLine::kTelnetSocket, HandedLine::kLocal}) {
    SCOPED_TRACE(static_cast<int>(kind));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Keep(pair[0]);
    const int caller = Keep(pair[1]);
    setenv("VDOS_COM1", ("fd:" + std::to_string(pair[0]) + ",telnet").c_str(), 1);
    platform::fossil::Reset();
    EXPECT_EQ(HandOverLine(0, kind, -1).result, HandOverResult::kEnvironment);
    EXPECT_FALSE(platform::caller_streams::CallerOnStandardStreams());
    ASSERT_TRUE(Activate());
    EXPECT_EQ(ReadPeer(caller, 3).substr(0, 3), "\xFF\xFB\x01");  // VDOS_COM1's telnet offers
  }
}

TEST_F(FossilHandOver, DropfileSettingAloneGivesNoLine) {
  setenv("VDOS_COM1", "dropfile,iac", 1);
  platform::fossil::Reset();
  EXPECT_FALSE(Activate());  // nothing handed over yet: no line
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
  ASSERT_EQ(HandOverLine(0, HandedLine::kSerialPort, slave).result, HandOverResult::kTaken);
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
  EXPECT_EQ(HandOverLine(0, HandedLine::kSerialPort, pair[0]).result, HandOverResult::kNoLine);
  EXPECT_EQ(HandOverLine(0, HandedLine::kSerialPort, -1).result, HandOverResult::kNoLine);
}

}  // namespace
