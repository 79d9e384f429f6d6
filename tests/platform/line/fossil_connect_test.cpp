// connect:[HOST:]PORT and connect:/PATH: the door connects to a BBS that waits for it on
// a TCP port or a Unix-domain socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fossil_calls.h"
#include "platform/line/fossil_driver.h"
#include "platform/machine/interrupts.h"

namespace {

using fossil_calls::Activate;
using fossil_calls::Call;
using fossil_calls::kPeerWaitMs;
using platform::Registers;

// Plays the BBS's side of a connect: line in one thread, with the door's calls made on the
// driver's port 0. Bind names the listener in VDOS_COM1, Activate has to succeed before Accept,
// and the listen queue holds the door's connection until Accept takes it into bbs_. Bytes then
// cross between INT 14h calls and plain reads and writes on bbs_. The Unix-domain fixture reuses
// all of this and swaps only the listener.
class FossilConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings inherited from the shell would otherwise bind ports of their own.
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    platform::fossil::Reset();
    platform::fossil::InstallDriver();
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
    // reads it back.
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    platform::fossil::Reset();
    platform::fossil::RemoveDriver();
    // A test that closes a descriptor itself sets it to -1, so that it isn't closed twice here.
    if (listener_ >= 0) close(listener_);
    if (bbs_ >= 0) close(bbs_);
    unsetenv("VDOS_COM1");
  }
  void Bind(const std::string& value) {
    setenv("VDOS_COM1", value.c_str(), 1);
    // The reset follows setenv so that the driver starts over with the new value.
    platform::fossil::Reset();
  }
  // The BBS takes the door's connection.
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    // accept4 on this blocking listener would hang the test if the door never connected.
    if (poll(&p, 1, kPeerWaitMs) <= 0) return false;
    bbs_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return bbs_ >= 0;
  }
  // Returns less than want on a timeout or hang-up, and possibly more, since one read takes up to
  // 256 bytes.
  std::string ReadBbs(std::size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{bbs_, POLLIN, 0};
      if (poll(&p, 1, kPeerWaitMs) <= 0) break;
      char buffer[256];
      const ssize_t n = read(bbs_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int listener_ = -1;
  int bbs_ = -1;
  uint16_t port_ = 0;
};

TEST_F(FossilConnect, ConnectsToTheWaitingBbs) {
  for (const std::string& value : {std::to_string(port_), "127.0.0.1:" + std::to_string(port_),
                                   "localhost:" + std::to_string(port_)}) {
    SCOPED_TRACE(value);
    Bind("connect:" + value);
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(Accept());
    EXPECT_EQ(Call(0x0B, 'h').ax, 1);
    // The first status call after a write still holds the byte back; only the second, with no
    // write between, sends it.
    Call(0x03);
    Call(0x03);  // the door polls: what it wrote goes out
    EXPECT_EQ(ReadBbs(1), "h");
    ASSERT_EQ(write(bbs_, "k", 1), 1);
    EXPECT_EQ(Call(0x02).al(), 'k');
    close(bbs_);
    // The next spelling needs a fresh connection, which Accept stores here.
    bbs_ = -1;
    EXPECT_EQ(Call(0x02).al(), 0);  // the BBS hung up
    EXPECT_EQ(Call(0x03).al() & 0x80, 0);
  }
}

TEST_F(FossilConnect, TelnetOnTheConnection) {
  Bind("connect:" + std::to_string(port_) + ",telnet");
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(Accept());
  EXPECT_EQ(ReadBbs(3).substr(0, 3), "\xFF\xFB\x01");  // the driver's own offers come first
}

TEST_F(FossilConnect, NobodyListeningMeansNoLine) {
  // port_ keeps its number, so the door tries a port that nobody listens on any more.
  close(listener_);
  listener_ = -1;
  Bind("connect:" + std::to_string(port_));
  EXPECT_FALSE(Activate());
}

// The BBS listening on a socket in a directory of its own.
class FossilConnectUnix : public FossilConnect {
 protected:
  void SetUp() override {
    FossilConnect::SetUp();
    close(listener_);
    std::string pattern = (std::filesystem::temp_directory_path() / "fcuXXXXXX").string();
    // mkdtemp replaces the X's in place, so the name is copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/node1.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
  }
  void TearDown() override {
    // The driver and the sockets let go before the directory with the socket file is removed.
    FossilConnect::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(FossilConnectUnix, ConnectsToTheSocketPath) {
  Bind("connect:" + path_);
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(Accept());
  // 0xFF is telnet's IAC byte, so it shows whether the line is coded: one byte arrives here, two
  // with ",iac".
  EXPECT_EQ(Call(0x0B, 0xFF).ax, 1);
  Call(0x03);
  Call(0x03);                     // the door polls: what it wrote goes out
  EXPECT_EQ(ReadBbs(1), "\xFF");  // plain data
  ASSERT_EQ(write(bbs_, "k", 1), 1);
  EXPECT_EQ(Call(0x02).al(), 'k');
  close(bbs_);
  bbs_ = -1;
  EXPECT_EQ(Call(0x02).al(), 0);  // the BBS hung up
}

TEST_F(FossilConnectUnix, IacCodesTheConnection) {
  Bind("connect:" + path_ + ",iac");
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(Accept());
  EXPECT_EQ(Call(0x0B, 0xFF).ax, 1);
  Call(0x03);
  Call(0x03);
  EXPECT_EQ(ReadBbs(2), "\xFF\xFF");  // no offers before it
}

TEST_F(FossilConnectUnix, NoSuchSocketOrAPathTooLongMeansNoLine) {
  // 108 bytes of path need 109 with the NUL: one more than the address holds.
  const std::string tooLong = dir_ + "/" + std::string(107 - dir_.size(), 's');
  // With a dir_ of 14 bytes, such as /tmp/fcu and six more characters, that is 14 + 1 + 93.
  ASSERT_EQ(tooLong.size(), 108u);
  for (const std::string& path : {dir_ + "/none.sock", tooLong}) {
    SCOPED_TRACE(path);
    Bind("connect:" + path);
    EXPECT_FALSE(Activate());
  }
}

}  // namespace
