// What the door's published console and the watch command agree on: where the runtime
// directory is, who may attach, and the messages between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/console/watch_protocol.h"

namespace {

namespace watch = platform::console::watch;
using platform::console::Frame;

// Pins down the rules both ends of a watch connection rely on: the socket's directory and name,
// the peers that may attach, and the encoding of frames and status. Most tests are tables run
// through one function, with the row named on failure. The message tests encode, decode and
// compare, then alter or cut a message to see it refused or corrected.
TEST(WatchDirectory, ComesFromTheUserIdAloneUnlessOverridden) {
  struct Case {
    uid_t uid;
    bool runUserOk;
    const char* override;
    const char* expected;
  };
  // An override wins whatever the other two say and is used as given, with nothing appended.
  // Otherwise the choice is between /run/user and /tmp, and the user id is part of the path in
  // both.
  const Case cases[] = {
      {1000, true, "", "/run/user/1000/ansdoor"},
      {1000, false, "", "/tmp/ansdoor-1000"},
      {0, true, "", "/run/user/0/ansdoor"},
      {1000, true, "/srv/bbs/watch", "/srv/bbs/watch"},
      {1000, false, "/srv/bbs/watch", "/srv/bbs/watch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch::ChooseDirectory(c.uid, c.runUserOk, c.override), c.expected)
        << c.uid << " " << c.runUserOk << " " << c.override;
  }
}

TEST(WatchDirectory, SocketPathsStayUnderTheKernelsLimit) {
  EXPECT_EQ(watch::SocketPath("/tmp/ansdoor-1000", 3), "/tmp/ansdoor-1000/node3.sock");
  EXPECT_EQ(watch::SocketPath("/tmp/ansdoor-1000/", 3), "/tmp/ansdoor-1000/node3.sock");
  // "/node1.sock" is 11 bytes: a directory of 96 bytes makes 107, the most that fits.
  const std::string fits(96, 'd');
  // Asserted because the next line dereferences the result, which is empty when a path does not
  // fit.
  ASSERT_TRUE(watch::SocketPath(fits, 1).has_value());
  EXPECT_EQ(watch::SocketPath(fits, 1)->size(), 107u);
  EXPECT_FALSE(watch::SocketPath(fits + "d", 1).has_value());
  // The node number counts as well: "/node10.sock" is 12 bytes, and 96 + 12 = 108 is one too many.
  // Such a path is refused, not shortened, as a shortened one would name another socket.
  EXPECT_FALSE(watch::SocketPath(fits, 10).has_value());
}

TEST(WatchDirectory, OnlyNodeSocketsAreNodes) {
  // The whole name has to match: "node", digits, ".sock". A sign is no digit, and text before or
  // after spoils the match.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"node1.sock", 1},
      {"node255.sock", 255},
      {"node.sock", std::nullopt},
      {"node7.lock", std::nullopt},
      {"nodex.sock", std::nullopt},
      {"node7.sock.old", std::nullopt},
      {"node123456.sock", std::nullopt},
      {"node-1.sock", std::nullopt},
      {"xnode1.sock", std::nullopt},
  };
  for (const auto& [name, node] : cases) EXPECT_EQ(watch::NodeOfEntry(name), node) << name;
}

TEST(WatchRights, TheDoorsUserRootAndTheSysopsGroup) {
  constexpr uid_t kDoor = 1000;
  constexpr gid_t kSysops = 500;
  struct Case {
    const char* name;
    watch::PeerFacts peer;
    // Without a value no group is named, and then membership gives no right, as the row of the
    // stranger in the group shows.
    std::optional<gid_t> group;
    bool allowed;
  };
  const Case cases[] = {
      {"the door's user", {kDoor, 1000, {}}, std::nullopt, true},
      {"root", {0, 0, {}}, std::nullopt, true},
      {"a stranger", {1001, 1001, {}}, std::nullopt, false},
      {"a stranger in the group, no group named", {1001, kSysops, {kSysops}}, std::nullopt, false},
      {"the group as primary", {1001, kSysops, {}}, kSysops, true},
      {"the group as supplementary", {1001, 1001, {1001, 20, kSysops}}, kSysops, true},
      {"another group only", {1001, 1001, {1001, 20}}, kSysops, false},
      // What SO_PEERCRED gives for a peer it cannot name: nobody's.
      {"unknown credentials", {static_cast<uid_t>(-1), static_cast<gid_t>(-1), {}}, kSysops, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(watch::PeerAllowed(c.peer, kDoor, c.group), c.allowed) << c.name;
}

TEST(WatchMessages, AFrameTravelsWhole) {
  Frame frame;
  for (size_t i = 0; i < frame.cells.size(); ++i) {
    // Neighbouring cells differ in both bytes, so a shifted or swapped cell would show. Cell 300
    // gets character 2100 mod 256 = 52 and attribute 255 - 44 = 211.
    frame.cells[i].character = static_cast<uint8_t>(i * 7);
    frame.cells[i].attribute = static_cast<uint8_t>(255 - i % 256);
  }
  frame.cursorColumn = 80;
  frame.cursorRow = 25;
  frame.cursorVisible = false;
  const std::string message = watch::EncodeFrame(frame);
  Frame back;
  ASSERT_TRUE(watch::DecodeFrame(message, back));
  EXPECT_TRUE(back == frame);

  // A short or foreign message is no frame; a cursor off the screen is put on it.
  Frame untouched;
  EXPECT_FALSE(watch::DecodeFrame(message.substr(0, message.size() - 1), untouched));
  EXPECT_FALSE(watch::DecodeFrame("S" + message.substr(1), untouched));
  std::string offScreen = message;
  // Column and row are the third and second bytes from the end. Column 200 is pulled back to 80
  // and row 0 up to 1, while the message still decodes.
  offScreen[offScreen.size() - 3] = static_cast<char>(200);
  offScreen[offScreen.size() - 2] = 0;
  ASSERT_TRUE(watch::DecodeFrame(offScreen, back));
  EXPECT_EQ(back.cursorColumn, 80);
  EXPECT_EQ(back.cursorRow, 1);
}

TEST(WatchMessages, StatusLineAsTheListingShowsIt) {
  // The status line prints local time, so the zone is fixed to make 22:13:20 hold on any machine.
  // tzset makes the C library take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  watch::NodeStatus status;
  status.node = 3;
  status.caller = "Jane\tDoe";  // a tab would split the fields
  status.minutesLeft = 42;
  status.activity = "download list";
  status.since = 1700000000;  // 22:13:20 UTC
  const std::string message = watch::EncodeStatus(status);
  watch::NodeStatus back;
  ASSERT_TRUE(watch::DecodeStatus(message, back));
  // Fields are separated by tabs, so the tab in the name has become a space on the way.
  EXPECT_EQ(back.caller, "Jane Doe");
  EXPECT_EQ(watch::StatusLine(back), "node 3: Jane Doe, 42 min left, download list since 22:13:20");
  back.watchers = 2;
  back.keysHeld = true;
  EXPECT_EQ(watch::StatusLine(back),
            "node 3: Jane Doe, 42 min left, download list since 22:13:20 (2 watchers, keys held)");
  back.caller.clear();
  back.watchers = 1;
  back.keysHeld = false;
  EXPECT_EQ(watch::StatusLine(back),
            "node 3: (no caller yet), 42 min left, download list since 22:13:20 (1 watcher)");
  // A name a caller chose cannot drive the sysop's terminal.
  back.caller = "Evil\x1b]2;owned\a\x7f";
  // ESC, BEL and DEL each turn into a question mark, while the printable "]2;owned" between them
  // stays. rfind from position 0 tests only the start of the line.
  EXPECT_EQ(watch::StatusLine(back).rfind("node 3: Evil?]2;owned??, ", 0), 0u)
      << watch::StatusLine(back);
  EXPECT_FALSE(watch::DecodeStatus("S3\tJane\t42", back));
  // All the fields are there this time, but "lots" is not a number of minutes.
  EXPECT_FALSE(watch::DecodeStatus("S3\tJane\tlots\tmenu\t0\t0\t0", back));
  unsetenv("TZ");
  tzset();
}

}  // namespace
