// The caller's line over a socket, a pipe pair, a terminal, a serial port or a TCP or
// Unix-domain connection the door makes to a BBS that waits for it. A terminal
// line (a pseudo-terminal a BBS runs its doors on) is made raw for the door's life, as a
// serial port is: the caller's control bytes are keys, never signals, and nothing is
// echoed or edited by the line discipline. A TCP line gets keep-alive probes, so a peer
// whose network vanished becomes a lost carrier.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/line/transport.h"

namespace platform::fossil {
namespace {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// An answer made of several writes would otherwise wait for the caller's delayed ACK
// (Nagle): 40 ms and more on every key. A Unix socket refuses the option, which is fine.
void SendWithoutDelay(int fd) {
  int domain = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return;
  if (domain != AF_INET && domain != AF_INET6) return;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Duplicate(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// A new open file of the same pipe or terminal, so that O_NONBLOCK stays ours. A pty
// master is not opened again: that would make a new pseudo-terminal.
int Reopen(int fd, int access) {
  std::string path;
  if (isatty(fd) == 1) {
    char name[PATH_MAX] = {};
    if (ttyname_r(fd, name, sizeof name) != 0 || std::string_view(name) == "/dev/ptmx") return -1;
    path = name;
  } else {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  return open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// A write to a pipe whose reader is gone raises SIGPIPE; the line's end is reported
// as carrier loss instead, without touching the process's dispositions (a child would
// inherit an ignored SIGPIPE).
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    const struct timespec zero {};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

bool Ready(int fd, short events, bool& lost) {
  pollfd p{fd, events, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) lost = true;
  return (p.revents & (events | POLLHUP)) != 0;
}

bool Gone(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

constexpr int kKeepAliveIdleS = 60;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 3;

void EnableKeepAlive(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  sockaddr_storage address{};
  socklen_t addressLength = sizeof address;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) return;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

constexpr int kConnectTimeoutMs = 10000;

void Warn(const std::string& text) {
  const std::string line = "VDOS_COM: " + text + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
}

// One address tried: a blocking, close-on-exec socket connected to it, or -1.
int ConnectOne(const sockaddr* address, socklen_t length, int& error) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int result = 0;
    socklen_t size = sizeof result;
    if (poll(&p, 1, kConnectTimeoutMs) <= 0) {
      result = ETIMEDOUT;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
      result = errno;
    }
    if (result != 0) {
      error = result;
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // as a child expects its handles
  return fd;
}

// The BBS waiting for the door: on the loopback address unless the sysop named a host.
// "localhost" is the loopback address too, never what a resolver makes of the name.
int ConnectTo(const std::string& host, uint16_t port) {
  int error = 0;
  const bool loopback = host.empty() || strcasecmp(host.c_str(), "localhost") == 0;
  if (loopback) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ConnectOne(reinterpret_cast<sockaddr*>(&v4), sizeof v4, error);
    if (fd >= 0) return fd;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    fd = ConnectOne(reinterpret_cast<sockaddr*>(&v6), sizeof v6, error);
    if (fd >= 0) return fd;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
      Warn("cannot find " + host + ": " + gai_strerror(lookup));
      return -1;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int fd = ConnectOne(a->ai_addr, a->ai_addrlen, error);
      if (fd >= 0) {
        freeaddrinfo(found);
        return fd;
      }
    }
    freeaddrinfo(found);
  }
  Warn("cannot connect to " + (loopback ? std::string("the loopback address") : host) + " port " +
       std::to_string(port) + ": " + std::strerror(error));
  return -1;
}

// A BBS waiting on a Unix-domain socket. A path that does not fit the address is named
// rather than cut, which would connect to another socket.
int ConnectToPath(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    Warn("the socket path " + path + " is longer than " +
         std::to_string(sizeof address.sun_path - 1) + " bytes");
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int error = 0;
  const int fd = ConnectOne(reinterpret_cast<sockaddr*>(&address), sizeof address, error);
  if (fd < 0) Warn("cannot connect to " + path + ": " + std::strerror(error));
  return fd;
}

}  // namespace

std::unique_ptr<LineTransport> LineTransport::Open(const LineBinding& binding) {
  std::unique_ptr<LineTransport> line(new LineTransport);
  line->binding_ = binding;
  switch (binding.kind) {
    case LineKind::kNone:
    case LineKind::kDropFile:  // not handed over
      return nullptr;
    case LineKind::kStdio:
      line->originalRead_ = 0;
      line->originalWrite_ = 1;
      break;
    case LineKind::kDescriptor:
      line->originalRead_ = binding.fd;
      line->originalWrite_ = binding.fd;
      break;
    case LineKind::kConnect: {
      const int fd = binding.socketPath.empty() ? ConnectTo(binding.host, binding.tcpPort)
                                                : ConnectToPath(binding.socketPath);
      if (fd < 0) return nullptr;
      line->originalRead_ = fd;
      line->originalWrite_ = fd;
      line->ownsOriginal_ = true;
      break;
    }
    case LineKind::kSerial: {
      const int fd = open(binding.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return nullptr;
      struct termios modes {};
      if (tcgetattr(fd, &modes) != 0) {
        close(fd);
        return nullptr;
      }
      line->saved_ = modes;
      line->savedModes_ = true;
      cfmakeraw(&modes);
      // DCD is read through the modem lines, so the port itself ignores it.
      modes.c_cflag |= CLOCAL | CREAD;
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
      tcsetattr(fd, TCSANOW, &modes);
      line->readFd_ = fd;
      line->writeFd_ = fd;
      line->SetDtr(true);
      return line;
    }
  }
  for (int fd : {line->originalRead_, line->originalWrite_}) {
    if (fcntl(fd, F_GETFD) < 0) return nullptr;
    // The BBS's descriptor reaches a child only through handles 0-2.
    if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  const bool oneFile = SameFile(line->originalRead_, line->originalWrite_);
  if (IsSocket(line->originalRead_) && IsSocket(line->originalWrite_)) {
    line->socket_ = true;
    line->readFd_ = Duplicate(line->originalRead_);
    line->writeFd_ = oneFile ? line->readFd_ : Duplicate(line->originalWrite_);
    if (line->writeFd_ >= 0) SendWithoutDelay(line->writeFd_);
    for (int fd : {line->readFd_, line->writeFd_}) EnableKeepAlive(fd);
  } else {
    line->readFd_ = Reopen(line->originalRead_, O_RDONLY);
    line->writeFd_ = Reopen(line->originalWrite_, O_WRONLY);
    if (line->readFd_ < 0 || line->writeFd_ < 0) {
      line->CloseOwn();
      line->ownNonBlocking_ = false;
      line->readFd_ = Duplicate(line->originalRead_);
      line->writeFd_ = Duplicate(line->originalWrite_);
    }
  }
  if (line->readFd_ < 0 || line->writeFd_ < 0) return nullptr;
  line->MakeRaw();
  return line;
}

void LineTransport::MakeRaw() {
  const int fd = isatty(readFd_) == 1 ? readFd_ : isatty(writeFd_) == 1 ? writeFd_ : -1;
  if (fd < 0) return;
  struct termios modes {};
  if (tcgetattr(fd, &modes) != 0) return;
  saved_ = modes;
  savedModes_ = true;
  cfmakeraw(&modes);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &modes);
}

void LineTransport::RestoreModes() {
  if (!savedModes_ || Closed()) return;
  const int fd = isatty(readFd_) == 1 ? readFd_ : writeFd_;
  tcsetattr(fd, TCSANOW, &saved_);
  savedModes_ = false;
}

LineTransport::~LineTransport() {
  RestoreModes();
  CloseOwn();
  if (ownsOriginal_ && originalRead_ >= 0) close(originalRead_);
}

void LineTransport::CloseOwn() {
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  if (readFd_ >= 0) close(readFd_);
  readFd_ = -1;
  writeFd_ = -1;
}

std::size_t LineTransport::Read(char* buffer, std::size_t size, bool& lost) {
  if (Closed()) {
    lost = true;
    return 0;
  }
  if (size == 0) return 0;
  if (!socket_ && !ownNonBlocking_ && !Ready(readFd_, POLLIN, lost)) return 0;
  const ssize_t n =
      socket_ ? recv(readFd_, buffer, size, MSG_DONTWAIT) : read(readFd_, buffer, size);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0 || Gone(errno)) lost = true;  // end of file, EIO of a hung-up terminal
  return 0;
}

std::size_t LineTransport::Write(const char* data, std::size_t size, bool& lost) {
  if (Closed()) {
    lost = true;
    return 0;
  }
  if (size == 0) return 0;
  ssize_t n = -1;
  if (socket_) {
    n = send(writeFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    // A blocking duplicate takes PIPE_BUF bytes without waiting once poll says so.
    if (!ownNonBlocking_ && !Ready(writeFd_, POLLOUT, lost)) return 0;
    if (!ownNonBlocking_) size = std::min<std::size_t>(size, PIPE_BUF);
    n = WriteWithoutSigpipe(writeFd_, data, size);
  }
  if (n > 0) return static_cast<std::size_t>(n);
  if (n < 0 && Gone(errno)) lost = true;
  return 0;
}

bool LineTransport::CarrierDetect() const {
  if (Closed()) return false;
  if (binding_.kind != LineKind::kSerial) return true;
  int lines = 0;
  // A terminal without modem lines (a pseudo-terminal named as the port) has no DCD to lose.
  if (ioctl(readFd_, TIOCMGET, &lines) != 0) return true;
  return (lines & TIOCM_CAR) != 0;
}

void LineTransport::SetDtr(bool on) {
  if (Closed()) return;
  if (binding_.kind == LineKind::kSerial) {
    int bits = TIOCM_DTR;
    ioctl(readFd_, on ? TIOCMBIS : TIOCMBIC, &bits);
    return;
  }
  if (on) return;
  RestoreModes();
  // Hanging up: the caller's side sees the end even while a child still holds a copy.
  if (socket_) shutdown(readFd_, SHUT_RDWR);
  CloseOwn();
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd : {originalRead_, originalWrite_}) {
    if (fd < 0) continue;
    if (devNull >= 0 && fd <= 2) {
      dup2(devNull, fd);  // handles 0-2 stay open, on nothing
    } else {
      close(fd);
    }
  }
  if (devNull >= 0) close(devNull);
  originalRead_ = -1;
  originalWrite_ = -1;
}

void LineTransport::SetFlowControl(uint8_t mask) {
  if (Closed() || binding_.kind != LineKind::kSerial) return;
  struct termios modes {};
  if (tcgetattr(readFd_, &modes) != 0) return;
  if ((mask & 0x02) != 0) {
    modes.c_cflag |= CRTSCTS;
  } else {
    modes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if ((mask & 0x01) != 0) modes.c_iflag |= IXON;
  if ((mask & 0x08) != 0) modes.c_iflag |= IXOFF;
  tcsetattr(readFd_, TCSANOW, &modes);
}

int LineTransport::ChildDescriptor(uint8_t access) const {
  if (Closed()) return -1;
  if (binding_.kind == LineKind::kSerial) {
    // Without O_NONBLOCK: a child expects blocking reads. CLOCAL keeps the open from
    // waiting for DCD.
    return open(binding_.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  int fd = originalWrite_;
  if (access == 0 || (access == 2 && SameFile(originalRead_, originalWrite_))) fd = originalRead_;
  if (fd < 0) return -1;
  return Duplicate(fd);
}

}  // namespace platform::fossil
