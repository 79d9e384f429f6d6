// The published console inside one process: what a watcher on the node's socket is sent
// and what its keys become, with the console's own queue and break path. The service runs
// where the door's idle wait runs it (idle::BeforeWait).
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/idle_sources.h"
#include "platform/console/console.h"
#include "platform/console/publish.h"
#include "platform/console/published.h"
#include "platform/console/seam.h"
#include "platform/console/watch_protocol.h"

namespace console = platform::console;
namespace watch = platform::console::watch;

namespace {

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, const std::string& message) {
  ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size()));
}

// What is waiting now (the door side has run already), or empty.
std::string Take(int fd) {
  pollfd pfd = {fd, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return {};
  std::string message(8192, '\0');
  const ssize_t n = recv(fd, message.data(), message.size(), MSG_DONTWAIT);
  message.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return message;
}

console::PublishedStatus Status() {
  return {"Jane Doe", 42};
}

int gBreaks = 0;
void CountBreak() {
  ++gBreaks;
}

TEST(PublishedConsole, FramesOnlyForWatchersAndTheirKeysAsTheSysopsOwn) {
  char base[] = "/tmp/anspub.XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string dir = std::string(base) + "/run";
  setenv("VDOS_WATCHDIR", dir.c_str(), 1);
  unsetenv("VDOS_PUBLISH");
  setenv("VDOS_CONSOLE", "none", 1);
  console::ResetConsole();
  ASSERT_TRUE(console::PublishConsole(9, Status));
  ASSERT_TRUE(console::ConsolePublished());
  const std::string path = dir + "/node9.sock";

  // Nobody attached: nothing is taken or sent.
  console::Write("before anyone");
  console::Present();
  EXPECT_FALSE(console::published::Watched());

  // The listing's question.
  const int lister = Connect(path);
  ASSERT_GE(lister, 0);
  Send(lister, std::string(1, watch::kQuery));
  platform::idle::BeforeWait();
  watch::NodeStatus status;
  ASSERT_TRUE(watch::DecodeStatus(Take(lister), status));
  EXPECT_EQ(status.node, 9);
  EXPECT_EQ(status.caller, "Jane Doe");
  EXPECT_EQ(status.minutesLeft, 42);
  EXPECT_EQ(status.activity, "start-up");
  EXPECT_EQ(status.watchers, 0);
  close(lister);

  // The first watcher gets the keys and the screen as it is.
  const int first = Connect(path);
  ASSERT_GE(first, 0);
  Send(first, std::string(1, watch::kAttachKeys));
  platform::idle::BeforeWait();
  EXPECT_EQ(Take(first), std::string(1, watch::kRole) + "1");
  console::Frame frame;
  ASSERT_TRUE(watch::DecodeFrame(Take(first), frame));
  EXPECT_TRUE(frame == console::CurrentFrame());
  EXPECT_EQ(frame.At(1, 1).character, 'b');
  EXPECT_TRUE(console::published::Watched());

  // What is written reaches it; an unchanged screen is not sent again.
  console::Write(" and after");
  console::Present();
  ASSERT_TRUE(watch::DecodeFrame(Take(first), frame));
  EXPECT_EQ(frame.At(15, 1).character, 'a');
  console::Present();
  EXPECT_EQ(Take(first), "");

  // A second one watches read-only; its keys go nowhere.
  const int second = Connect(path);
  Send(second, std::string(1, watch::kAttachKeys));
  platform::idle::BeforeWait();
  EXPECT_EQ(Take(second), std::string(1, watch::kRole) + "0another sysop holds the keys");
  ASSERT_TRUE(watch::DecodeFrame(Take(second), frame));
  Send(second, std::string{watch::kKey, static_cast<char>(console::KeyKind::kCharacter), 'z'});

  // The holder's keys are the local keyboard's: a character, F2 as 0 then its scan code.
  Send(first, std::string{watch::kKey, static_cast<char>(console::KeyKind::kCharacter), 'x'});
  Send(first, std::string{watch::kKey, static_cast<char>(console::KeyKind::kExtended),
                          static_cast<char>(0x3C)});
  ASSERT_TRUE(console::KeyPressed());
  EXPECT_EQ(console::ReadKey(), 'x');
  EXPECT_EQ(console::ReadKey(), 0);
  EXPECT_EQ(console::ReadKey(), 0x3C);
  EXPECT_FALSE(console::KeyPressed());

  // A confirmed Ctrl-Break is the local one.
  console::SetBreakHandler(CountBreak);
  Send(first, std::string(1, watch::kBreak));
  console::KeyPressed();
  EXPECT_EQ(gBreaks, 1);

  // The holder leaves: the keys pass to the one waiting for them.
  close(first);
  platform::idle::BeforeWait();
  std::string message;
  do {
    message = Take(second);
  } while (!message.empty() && message[0] != watch::kRole);
  EXPECT_EQ(message, std::string(1, watch::kRole) + "1the keys are yours now");
  close(second);
  platform::idle::BeforeWait();
  EXPECT_FALSE(console::published::Watched());
  console::ResetConsole();
  std::filesystem::remove_all(base);
  unsetenv("VDOS_WATCHDIR");
}

}  // namespace
