// The host's FOSSIL driver over real lines: a socket pair, a pipe pair and a
// pseudo-terminal, reached through INT 14h on the host responder as the kit calls it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "fossil_calls.h"
#include "platform/base/clock.h"
#include "platform/base/idle.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/memory.h"

namespace {

using platform::Registers;

constexpr uint16_t kSignature = 0x1954;
using fossil_calls::kPeerWaitMs;
using fossil_calls::ReadPeer;

Registers Call(uint8_t function, uint16_t port, uint8_t al = 0) {
  Registers regs;
  regs.set_ah(function);
  regs.set_al(al);
  regs.dx = port;
  platform::Intr(0x14, regs);
  return regs;
}

bool Activate(uint16_t port) {
  Registers regs;
  regs.ax = 0x1C00;
  regs.dx = port;
  platform::Intr(0x14, regs);
  return regs.ax == kSignature;
}

uint8_t LineStatus(uint16_t port) {
  return Call(0x03, port).ah();
}
bool Carrier(uint16_t port) {
  return (Call(0x03, port).al() & 0x80) != 0;
}
// The door writes are gathered until it polls: a status call after the one that
// followed the writes sends them.
void Poll(uint16_t port) {
  LineStatus(port);
  LineStatus(port);
}

// The next byte the driver has for the door, waiting for the other end at most the
// bound; -1 when none came.
int Receive(uint16_t port) {
  for (int waited = 0; waited < kPeerWaitMs; ++waited) {
    if ((LineStatus(port) & 0x01) != 0) return Call(0x02, port).al();
    poll(nullptr, 0, 1);
  }
  return -1;
}

void WritePeer(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class FossilDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    platform::fossil::Reset();
    platform::fossil::InstallDriver();
  }
  void TearDown() override {
    platform::fossil::Reset();
    platform::fossil::RemoveDriver();
    for (int fd : {door_, peer_})
      if (fd >= 0) close(fd);
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
  }

  // A socket pair: the door's end bound to COM<port+1> as fd:N.
  void Socket(uint16_t port = 0, const char* suffix = "") {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_ = fds[0];
    peer_ = fds[1];
    Bind(port, "fd:" + std::to_string(door_) + suffix);
  }
  void Bind(uint16_t port, const std::string& value) {
    setenv(("VDOS_COM" + std::to_string(port + 1)).c_str(), value.c_str(), 1);
    platform::fossil::Reset();
  }

  int door_ = -1;
  int peer_ = -1;
};

TEST_F(FossilDriver, AnswersActivationOnlyOnAPortWithATransport) {
  Socket(1);
  Registers none;
  none.ax = 0x1C00;
  none.dx = 0;
  platform::Intr(0x14, none);
  EXPECT_EQ(none.ax, 0x1C00);  // COM1 unbound: nobody answers
  EXPECT_TRUE(Activate(1));
  EXPECT_TRUE(Activate(0xFF));  // the probe: a driver is there
  Registers old;
  old.ax = 0x0400;
  old.dx = 1;
  platform::Intr(0x14, old);
  EXPECT_EQ(old.ax, kSignature);
  EXPECT_FALSE(Activate(8));

  Bind(0, "fd:999");  // not open
  EXPECT_FALSE(Activate(0));
  unsetenv("VDOS_COM2");
  Bind(0, "bogus");
  EXPECT_FALSE(Activate(0));
  EXPECT_FALSE(Activate(0xFF));  // nothing bound at all
  Bind(0, "tty:/no/such/device");
  EXPECT_FALSE(Activate(0));
}

TEST_F(FossilDriver, StatusReceiveAndSend) {
  Socket();
  ASSERT_TRUE(Activate(0));
  EXPECT_EQ(LineStatus(0) & 0x41, 0x40);  // nothing received, output empty
  EXPECT_TRUE(Carrier(0));
  EXPECT_NE(Call(0x03, 0).al() & 0x08, 0);

  WritePeer(peer_, "hi");
  EXPECT_EQ(LineStatus(0) & 0x01, 0x01);
  EXPECT_EQ(Call(0x02, 0).al(), 'h');
  EXPECT_EQ(Call(0x02, 0).al(), 'i');
  EXPECT_EQ(LineStatus(0) & 0x01, 0);

  EXPECT_EQ(Call(0x0B, 0, 'A').ax, 1);
  const char block[] = "block\xFF";
  std::memcpy(platform::memory::At(0x5000, 0x0010), block, 6);
  Registers regs;
  regs.ax = 0x1900;
  regs.cx = 6;
  regs.es = 0x5000;
  regs.di = 0x0010;
  platform::Intr(0x14, regs);
  EXPECT_EQ(regs.ax, 6);
  Poll(0);
  EXPECT_EQ(ReadPeer(peer_, 7), "Ablock\xFF");  // no telnet: 0xFF as it is
}

// What the kit hands over at once, the whole high memory area, is gathered whole and goes
// out when the door polls, in order; on a telnet-coded line too, with its 0xFF doubled.
TEST_F(FossilDriver, AWholeTransferAreaIsGatheredAndSentInOrder) {
  for (const char* suffix : {"", ",iac"}) {
    SCOPED_TRACE(*suffix == '\0' ? "plain" : suffix);
    if (door_ >= 0) close(door_);
    if (peer_ >= 0) close(peer_);
    Socket(0, suffix);
    ASSERT_TRUE(Activate(0));
    constexpr uint16_t kOffset = 0x0010;
    constexpr uint16_t kCount = 0xFFFF - kOffset + 1;
    std::string block(kCount, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    block[kCount / 2] = '\xFF';
    std::memcpy(platform::memory::At(0xFFFF, kOffset), block.data(), block.size());
    Registers regs;
    regs.ax = 0x1900;
    regs.cx = kCount;
    regs.es = 0xFFFF;
    regs.di = kOffset;
    platform::Intr(0x14, regs);
    EXPECT_EQ(regs.ax, kCount);
    pollfd p{peer_, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);  // still gathered
    Poll(0);
    std::string expected = block;
    if (*suffix != '\0') expected.insert(kCount / 2, 1, '\xFF');
    EXPECT_EQ(ReadPeer(peer_, expected.size()), expected);
    platform::fossil::Reset();
  }
}

TEST_F(FossilDriver, ReceiveWithWaitBlocksUntilTheCallerSends) {
  Socket(0, ",telnet");
  ASSERT_TRUE(Activate(0));
  std::thread caller([this] {
    // Only commands first: the wait goes on through them.
    WritePeer(peer_, "\xFF\xF1\xFF\xFA\x18");
    WritePeer(peer_, "\x01xx\xFF\xF0k");
  });
  EXPECT_EQ(Call(0x02, 0).al(), 'k');
  caller.join();
}

TEST_F(FossilDriver, FullBufferRefusesAndDrainsWhenThePeerReads) {
  Socket();
  const int small = 4096;
  setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(Activate(0));
  std::string sent;
  for (int i = 0; i < 1 << 22; ++i) {
    const auto c = static_cast<uint8_t>('a' + i % 26);
    if (Call(0x0B, 0, c).ax == 0) break;
    sent.push_back(static_cast<char>(c));
  }
  ASSERT_LT(sent.size(), std::size_t{1} << 22) << "the buffer never filled";
  EXPECT_EQ(LineStatus(0) & 0x40, 0);  // output not empty
  std::memset(platform::memory::At(0x5000, 0), 'z', 100);
  Registers regs;
  regs.ax = 0x1900;
  regs.cx = 100;
  regs.es = 0x5000;
  platform::Intr(0x14, regs);
  EXPECT_EQ(regs.ax, 0);  // nothing fits
  EXPECT_TRUE(Carrier(0));

  // The peer reads; each status call drains more, and nothing is held back.
  std::string got;
  while (got.size() < sent.size()) {
    const std::string more = ReadPeer(peer_, 1);
    if (more.empty()) break;
    got += more;
    LineStatus(0);
  }
  EXPECT_EQ(got, sent);
  EXPECT_NE(LineStatus(0) & 0x40, 0);
}

TEST_F(FossilDriver, GathersWritesUntilTheDoorPollsOrWaits) {
  Socket();
  ASSERT_TRUE(Activate(0));
  LineStatus(0);
  // As SendChar asks without OUTBUFF: the status before each character. What is gathered
  // counts as on the wire, so asking sends nothing.
  for (char c : std::string("menu")) {
    EXPECT_NE(LineStatus(0) & 0x40, 0);
    EXPECT_EQ(Call(0x0B, 0, static_cast<uint8_t>(c)).ax, 1);
  }
  EXPECT_NE(LineStatus(0) & 0x40, 0);  // asked right after the writes: empty, still held
  pollfd p{peer_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  LineStatus(0);  // asked again with no write between: someone polls, so it is sent
  EXPECT_EQ(ReadPeer(peer_, 4), "menu");

  // A wait of any kind sends first.
  EXPECT_EQ(Call(0x0B, 0, '!').ax, 1);
  platform::VirtualClock clock;
  platform::InstallClock(&clock);
  platform::idle::WaitForInput(clock.MonotonicMs());
  EXPECT_EQ(ReadPeer(peer_, 1), "!");
  EXPECT_EQ(Call(0x0B, 0, '?').ax, 1);
  platform::console::Delay(0);
  EXPECT_EQ(ReadPeer(peer_, 1), "?");
  platform::InstallClock(nullptr);
}

TEST_F(FossilDriver, WhileTheDoorWritesTheLineIsReadEveryHundredthOfASecond) {
  platform::VirtualClock clock;
  platform::InstallClock(&clock);
  Socket();
  ASSERT_TRUE(Activate(0));
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(Call(0x0B, 0, 'a').ax, 1);
  EXPECT_TRUE(Carrier(0));  // right after a write, within the hundredth: not looked at
  clock.Advance(10);
  EXPECT_EQ(Call(0x0B, 0, 'b').ax, 1);
  EXPECT_FALSE(Carrier(0));
  platform::InstallClock(nullptr);
}

TEST_F(FossilDriver, TcpLineSendsWithoutNaglesDelay) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  peer_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  door_ = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(door_, 0);
  int on = 0;
  socklen_t size = sizeof on;
  getsockopt(door_, IPPROTO_TCP, TCP_NODELAY, &on, &size);
  ASSERT_EQ(on, 0);
  Bind(0, "fd:" + std::to_string(door_));
  ASSERT_TRUE(Activate(0));
  getsockopt(door_, IPPROTO_TCP, TCP_NODELAY, &on, &size);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(Call(0x0B, 0, 'k').ax, 1);
  Poll(0);
  EXPECT_NE(LineStatus(0) & 0x40, 0);
  EXPECT_EQ(ReadPeer(peer_, 1), "k");
}

TEST_F(FossilDriver, CarrierLostWhenThePeerCloses) {
  Socket();
  ASSERT_TRUE(Activate(0));
  WritePeer(peer_, "z");
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(Call(0x02, 0).al(), 'z');  // what came before the end is still read
  EXPECT_FALSE(Carrier(0));
  EXPECT_EQ(Call(0x02, 0).ax, 0);       // no wait on a dead line
  EXPECT_EQ(Call(0x0B, 0, 'x').ax, 1);  // taken and forgotten
  EXPECT_NE(LineStatus(0) & 0x40, 0);
}

TEST_F(FossilDriver, CarrierLostOnHangUpSignal) {
  Socket();
  ASSERT_TRUE(Activate(0));
  ASSERT_TRUE(Carrier(0));
  raise(SIGHUP);
  EXPECT_FALSE(Carrier(0));
}

TEST_F(FossilDriver, LoweringDtrClosesASocketAfterWhatWasSent) {
  Socket();
  ASSERT_TRUE(Activate(0));
  EXPECT_EQ(Call(0x0B, 0, 'b').ax, 1);
  Call(0x06, 0, 0);
  EXPECT_EQ(ReadPeer(peer_, 2), "b");  // then the end of the stream
  char byte = 0;
  EXPECT_EQ(read(peer_, &byte, 1), 0);
  EXPECT_FALSE(Carrier(0));
  EXPECT_EQ(fcntl(door_, F_GETFD), -1);  // the BBS's descriptor is closed too
  door_ = -1;
}

TEST_F(FossilDriver, PipePairOnStdioLosesCarrierWhenTheWriterGoes) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const int savedIn = dup(0), savedOut = dup(1);
  dup2(in[0], 0);
  dup2(out[1], 1);
  close(in[0]);
  close(out[1]);
  Bind(0, "stdio");
  ASSERT_TRUE(Activate(0));
  EXPECT_EQ(Call(0x0B, 0, 'p').ax, 1);
  Poll(0);
  EXPECT_EQ(ReadPeer(out[0], 1), "p");
  EXPECT_EQ(fcntl(0, F_GETFL) & O_NONBLOCK, 0);  // the shared description stays blocking
  WritePeer(in[1], "q");
  EXPECT_EQ(Call(0x02, 0).al(), 'q');
  close(in[1]);
  EXPECT_FALSE(Carrier(0));
  platform::fossil::Reset();
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  close(out[0]);
}

// A fresh pseudo-terminal (cooked: canonical input, echo, signals, output processing),
// named as a serial port or handed over as a descriptor: the driver makes it raw for as
// long as it holds it, and gives it its modes back.
TEST_F(FossilDriver, PseudoTerminalIsRawWhileHeldAndRestoredAfter) {
  for (const bool serial : {true, false}) {
    SCOPED_TRACE(serial ? "tty:" : "fd:");
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    peer_ = master;
    door_ = slave;
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    Bind(0, serial ? std::string("tty:") + name : "fd:" + std::to_string(slave));
    ASSERT_TRUE(Activate(0));
    EXPECT_TRUE(Carrier(0));  // no modem lines on a pty: DCD counts as present
    termios held{};
    ASSERT_EQ(tcgetattr(slave, &held), 0);
    EXPECT_EQ(held.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(held.c_oflag & OPOST, 0u);
    EXPECT_EQ(held.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(Call(0x0B, 0, '\n').ax, 1);
    Poll(0);
    EXPECT_EQ(ReadPeer(master, 1), "\n");  // no CR added
    // Keys come one by one, without Enter; Ctrl-C and CR are bytes like any other, and
    // nothing is echoed back to the caller.
    WritePeer(master, "r\x03\r");
    EXPECT_EQ(Receive(0), 'r');
    EXPECT_EQ(Receive(0), 0x03);
    EXPECT_EQ(Receive(0), '\r');
    pollfd echo{master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0);
    if (serial) {
      Call(0x0F, 0, 0x02);
      Call(0x06, 0, 0);  // DTR on a serial port only switches the line
      EXPECT_EQ(Call(0x0B, 0, 's').ax, 1);
      Poll(0);
      EXPECT_EQ(ReadPeer(master, 1), "s");
    }

    platform::fossil::Reset();  // the port let go
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(master);
    close(slave);
    peer_ = door_ = -1;
  }
}

// Closing the caller's end of a terminal handed over as a descriptor is a lost carrier.
TEST_F(FossilDriver, PseudoTerminalClosedIsALostCarrier) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  peer_ = master;
  door_ = slave;
  Bind(0, "fd:" + std::to_string(slave));
  ASSERT_TRUE(Activate(0));
  EXPECT_TRUE(Carrier(0));
  WritePeer(master, "t");
  EXPECT_EQ(Receive(0), 't');
  close(master);
  peer_ = -1;
  EXPECT_FALSE(Carrier(0));  // EIO or hang-up of the terminal
}

TEST_F(FossilDriver, TelnetOffersAndEscapes) {
  Socket(0, ",telnet");
  ASSERT_TRUE(Activate(0));
  EXPECT_EQ(ReadPeer(peer_, 12),
            std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12));
  WritePeer(peer_, "\xFF\xFD\x18\xFF\xFF\r");  // DO TTYPE, 0xFF, CR NUL split below
  WritePeer(peer_, std::string("\0", 1));
  EXPECT_EQ(Call(0x02, 0).al(), 0xFF);
  EXPECT_EQ(Call(0x02, 0).al(), '\r');
  EXPECT_EQ(LineStatus(0) & 0x01, 0);
  EXPECT_EQ(ReadPeer(peer_, 3), "\xFF\xFC\x18");
  EXPECT_EQ(Call(0x0B, 0, 0xFF).ax, 1);
  Poll(0);
  EXPECT_EQ(ReadPeer(peer_, 2), "\xFF\xFF");
}

TEST_F(FossilDriver, EndlessGarbageFromTheCallerStaysBounded) {
  Socket(0, ",telnet");
  ASSERT_TRUE(Activate(0));
  ReadPeer(peer_, 12);
  // A subnegotiation that never ends, then a flood: nothing reaches the door.
  WritePeer(peer_, "\xFF\xFA\x18");
  const std::string flood(60000, 'x');
  std::thread caller([&] {
    std::size_t done = 0;
    while (done < flood.size()) {
      const ssize_t n = write(peer_, flood.data() + done, flood.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  });
  for (int i = 0; i < 200; ++i) EXPECT_EQ(LineStatus(0) & 0x01, 0);
  caller.join();
  for (int i = 0; i < 100; ++i) LineStatus(0);
  EXPECT_EQ(LineStatus(0) & 0x01, 0);
  EXPECT_TRUE(Carrier(0));
}

TEST_F(FossilDriver, IdleWaitWakesForACallerByte) {
  Socket();
  ASSERT_TRUE(Activate(0));
  WritePeer(peer_, "w");
  // Bounded only for a broken driver: the byte is there, the wait ends at once.
  EXPECT_TRUE(platform::idle::WaitForInput(platform::TheClock().MonotonicMs() + 60000));
}

TEST_F(FossilDriver, ComDeviceGivesAChildTheLine) {
  Socket(1);
  platform::DosHandle handle = 0;
  ASSERT_EQ(platform::dos::Open("COM2", platform::openmode::kReadWrite, handle), platform::kDosOk);
  uint32_t done = 0;
  ASSERT_EQ(platform::dos::Write(handle, "dev", 3, done), platform::kDosOk);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(ReadPeer(peer_, 3), "dev");
  bool device = false;
  platform::dos::IsDevice(handle, device);
  EXPECT_TRUE(device);
  platform::dos::Close(handle);
  EXPECT_EQ(fcntl(door_, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // no leak to children
  EXPECT_EQ(platform::dos::Open("COM1", platform::openmode::kRead, handle),
            platform::kDosFileNotFound);
}

}  // namespace
