// Loopback sockets for the callers of tests and benchmarks.
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// Makes TCP sockets on the loopback address, either a listener alone or a connected pair. Both
// entry points start from Listener, which also reports the address it was given, and errors leave
// through Fail as exceptions. The caller owns the descriptors returned.
[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int Listener(sockaddr_in& address) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) Fail("socket");
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0, so bind picks a free one; getsockname then writes it back into address.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    Fail("loopback listener");
  }
  return listener;
}

}  // namespace

int LoopbackListener(int& port) {
  sockaddr_in address{};
  const int listener = Listener(address);
  port = ntohs(address.sin_port);
  return listener;
}

std::pair<int, int> LoopbackPair() {
  sockaddr_in address{};
  const int listener = Listener(address);
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can connect before it accepts, because the listen queue completes the connection.
  if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("connect");
  }
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) Fail("accept");
  close(listener);
  return {caller, accepted};
}

}  // namespace testsupport
