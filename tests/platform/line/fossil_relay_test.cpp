// The telnet relay of a child on COM1: a caller on a real socket pair speaks telnet,
// a shell child with handles 0 and 1 on COM1 sees raw bytes; 0xFF is doubled towards
// the caller and undone towards the child, CR NUL and CR LF are kept in binary, and
// the caller's hang-up ends the child's input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "fossil_calls.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"
#include "platform/line/telnet_codec.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/dos_memory.h"
#include "platform/memory/memory.h"
#include "support/dos_temp_dir.h"

namespace {

using namespace platform;

constexpr int kPeerWaitMs = 5000;  // bound on waiting for the other end
const std::string kOffer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12);
const std::string kBinaryYes("\xFF\xFD\x00\xFF\xFB\x00", 6);  // DO BINARY, WILL BINARY
const std::string kBinaryNo("\xFF\xFE\x00\xFF\xFC\x00", 6);   // DONT BINARY, WONT BINARY

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string EveryByte() {
  std::string out;
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
  return out;
}

std::string Escaped(const std::string& data) {
  std::string wire;
  telnet::Codec::Encode(data, wire);
  return wire;
}

// What the peer reads, piece (at most) bytes at a time, until want bytes came.
std::string ReadPeer(int fd, std::size_t want, std::size_t piece = 8192) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPeerWaitMs) <= 0) break;
    char buffer[8192];
    const ssize_t n = read(fd, buffer, std::min(piece, sizeof buffer));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool WritePeer(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

uint16_t Activate() {
  Registers regs;
  regs.ax = 0x1C00;
  regs.dx = 0;
  Intr(0x14, regs);
  return regs.ax;
}

Registers Call(uint8_t function, uint8_t al = 0) {
  Registers regs;
  regs.set_ah(function);
  regs.set_al(al);
  regs.dx = 0;
  Intr(0x14, regs);
  return regs;
}

class FossilRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    memory::ResetMemory();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_ = fds[0];
    peer_ = fds[1];
    setenv("VDOS_COM1", ("fd:" + std::to_string(door_) + options_).c_str(), 1);
    fossil::Reset();
    fossil::InstallDriver();
    ASSERT_EQ(Activate(), 0x1954);
    ASSERT_EQ(ReadPeer(peer_, kOffer.size()), kOffer);
  }
  void TearDown() override {
    fossil::Reset();
    fossil::RemoveDriver();
    for (int fd : {door_, peer_})
      if (fd >= 0) close(fd);
    unsetenv("VDOS_COM1");
    memory::ResetMemory();
  }

  void Script(const std::string& name, const std::string& body) const {
    dir_.Write(name, "#!/bin/sh\n" + body + "\n");
    chmod(dir_.Host(name).c_str(), 0755);
  }

  // Runs a script of the temp dir on COM1; the 4Dh code.
  uint16_t RunOnCom1(const std::string& name) { return fossil_calls::RunOnCom1(dir_.dos() + name); }

  testsupport::DosTempDir dir_;
  std::string options_ = ",telnet";
  int door_ = -1;
  int peer_ = -1;
};

struct EchoRow {
  const char* name;
  std::string negotiation;  // the caller's answer to the offer
  std::string wire;         // what the caller sends
  std::string child;        // what the child reads
};

TEST_F(FossilRelay, EchoingChildSeesRawBytesAndTheCallerTelnet) {
  const std::string every = EveryByte();
  const EchoRow rows[] = {
      {"binary: IAC IAC undone, CR NUL and CR LF kept, commands taken out", kBinaryYes,
       "a\xFF\xFF" +
           Bytes({'\r', 0, 'b', '\r', '\n', 'c', 0xFF, 0xF1, 0xFF, 0xFA, 24, 1, 'x', 0xFF, 0xF0,
                  'd'}) +
           Escaped(every),
       "a\xFF" + Bytes({'\r', 0, 'b', '\r', '\n', 'c', 'd'}) + every},
      {"not binary: CR NUL and CR LF fold to CR", kBinaryNo,
       Bytes({'1', '\r', 0, '2', '\r', '\n', '3', 0xFF, 0xFF}),
       Bytes({'1', '\r', '2', '\r', '3', 0xFF})},
  };
  Script("ECHO.SH", "exec tee " + dir_.host() + "/GOT");
  for (const EchoRow& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(WritePeer(peer_, row.negotiation));
    std::string echoed;
    std::thread caller([&] {
      WritePeer(peer_, row.wire);
      echoed = ReadPeer(peer_, Escaped(row.child).size());
      // tee echoes before it writes its file, and the hang-up's SIGHUP may end it at once:
      // the caller hangs up once the file holds what came (bounded like every peer wait).
      for (int waited = 0; waited < kPeerWaitMs && dir_.Read("GOT").size() < row.child.size();
           ++waited) {
        poll(nullptr, 0, 1);
      }
      shutdown(peer_, SHUT_RDWR);  // the caller hangs up: the child's input ends
    });
    // The child ends on its input's end, or on the SIGHUP of the hang-up if that is first.
    const uint16_t result = RunOnCom1("ECHO.SH");
    EXPECT_TRUE(result == 0 || result == 0x0201) << result;
    caller.join();
    EXPECT_EQ(dir_.Read("GOT"), row.child);
    EXPECT_EQ(echoed, Escaped(row.child));
    EXPECT_EQ(Call(0x03).al() & 0x80, 0);  // the door sees the carrier gone
  }
}

TEST_F(FossilRelay, Utf8LineCarriesTheChildsBytesUntranslated) {
  // The caller's terminal takes UTF-8 for the door's screen; a transfer's bytes are not
  // the screen and pass in both directions as they are.
  TearDown();
  options_ = ",utf8,telnet";
  SetUp();
  ASSERT_TRUE(WritePeer(peer_, kBinaryYes));
  const std::string every = EveryByte();
  // The child ends by itself after the 256 bytes, so the caller stays on the line.
  Script("ECHO.SH", "head -c 256 | tee " + dir_.host() + "/GOT");
  std::string echoed;
  std::thread caller([&] {
    WritePeer(peer_, Escaped(every));
    echoed = ReadPeer(peer_, Escaped(every).size());
  });
  EXPECT_EQ(RunOnCom1("ECHO.SH"), 0);
  caller.join();
  EXPECT_EQ(dir_.Read("GOT"), every);
  EXPECT_EQ(echoed, Escaped(every));
}

TEST_F(FossilRelay, UnreadBytesGoToTheChildAndTheDoorReadsTheLineAfterwards) {
  ASSERT_TRUE(WritePeer(peer_, kBinaryYes + "pre"));
  // The door's status call reads the caller's bytes into its buffer; the child gets them.
  for (int i = 0; i < 1000 && (Call(0x03).ah() & 0x01) == 0; ++i) {
    pollfd p{door_, POLLIN, 0};
    poll(&p, 1, 10);
  }
  ASSERT_NE(Call(0x03).ah() & 0x01, 0);
  std::string big;
  for (int i = 0; i < 400; ++i) big += EveryByte();
  dir_.Write("BIG", big);
  // The child reads three bytes and writes more than every buffer holds, then ends at once.
  Script("SEND.SH", "head -c 3 > " + dir_.host() + "/GOT; cat " + dir_.host() + "/BIG");
  std::string received;
  std::thread caller([&] { received = ReadPeer(peer_, Escaped(big).size()); });
  EXPECT_EQ(RunOnCom1("SEND.SH"), 0);
  caller.join();
  EXPECT_EQ(dir_.Read("GOT"), "pre");
  EXPECT_EQ(received.size(), Escaped(big).size());
  EXPECT_TRUE(received == Escaped(big));

  ASSERT_TRUE(WritePeer(peer_, "k\xFF\xFF"));
  EXPECT_EQ(Call(0x02).al(), 'k');
  EXPECT_EQ(Call(0x02).al(), 0xFF);
  EXPECT_EQ(Call(0x0B, 0xFF).ax, 1);
  Call(0x03);
  Call(0x03);  // the door polls: what it wrote goes out
  EXPECT_EQ(ReadPeer(peer_, 2), "\xFF\xFF");
  EXPECT_NE(Call(0x03).al() & 0x80, 0);
}

TEST_F(FossilRelay, ACallerThatTakesLittleAtATimeGetsAllTheChildWrote) {
  // While the line takes nothing the relay leaves the child's bytes in the pair; they
  // must all come over as the caller takes them, and the child end as it did.
  ASSERT_TRUE(WritePeer(peer_, kBinaryYes));
  std::string big;
  for (int i = 0; i < 1600; ++i) big += EveryByte();
  dir_.Write("BIG", big);
  Script("SEND.SH", "cat " + dir_.host() + "/BIG");
  std::string received;
  std::thread caller([&] { received = ReadPeer(peer_, Escaped(big).size(), 97); });
  EXPECT_EQ(RunOnCom1("SEND.SH"), 0);
  caller.join();
  EXPECT_EQ(received.size(), Escaped(big).size());
  EXPECT_TRUE(received == Escaped(big));
}

TEST_F(FossilRelay, WhatTheChildWritesLaterComesWithoutTheCallerAsking) {
  // After taking the child's bytes the relay looks again a moment later rather than at
  // once: the second piece must still come while the caller says nothing.
  ASSERT_TRUE(WritePeer(peer_, kBinaryYes));
  Script("TWICE.SH",
         "printf first; sleep 0.05; printf second; head -c 1 > " + dir_.host() + "/GOT");
  std::string received;
  std::thread caller([&] {
    received = ReadPeer(peer_, 11);
    WritePeer(peer_, "k");
  });
  EXPECT_EQ(RunOnCom1("TWICE.SH"), 0);
  caller.join();
  EXPECT_EQ(received, "firstsecond");
  EXPECT_EQ(dir_.Read("GOT"), "k");
}

}  // namespace
