// VDOS_COM values and the ports they bind.
#include <gtest/gtest.h>

#include "platform/line/fossil_driver.h"

namespace {

using platform::fossil::LineBinding;
using platform::fossil::LineKind;

// Pairs one setting text with the binding the parser must give for it, so a new form of the syntax
// needs only a new row.
struct BindingRow {
  const char* value;
  // Fields a row leaves out keep their defaults. A plain {} is the unbound result and marks a
  // value refused as a whole: "fd:3," does not give descriptor 3 with the bad ending dropped.
  LineBinding expected;
};

// The rows fix the edges of the syntax. Keywords and options are lower case, options may come in
// either order but not twice, and a TCP port runs from 1 to 65535, so 0 and 65536 are both
// refused. After "connect:" a leading slash makes the rest a socket path, colon included:
// "/tmp/a:23" stays whole and sets no TCP port. An IPv6 host needs its brackets, which are
// stripped: "[::1]:23" gives host "::1" and port 23.
const BindingRow kRows[] = {
    {"stdio", {LineKind::kStdio, -1, "", false}},
    {"stdio,telnet", {LineKind::kStdio, -1, "", true}},
    {"fd:3", {LineKind::kDescriptor, 3, "", false}},
    {"fd:17,telnet", {LineKind::kDescriptor, 17, "", true}},
    {"tty:/dev/ttyS0", {LineKind::kSerial, -1, "/dev/ttyS0", false}},
    {"tty:/dev/ttyUSB1,telnet", {LineKind::kSerial, -1, "/dev/ttyUSB1", true}},
    {"", {}},
    {"fd:", {}},
    {"fd:-1", {}},
    {"fd:3x", {}},
    {"fd:99999999999999", {}},
    {"tty:", {}},
    {"tty:ttyS0", {}},
    {"telnet", {}},
    {",telnet", {}},
    {"STDIO", {}},
    {"socket:4", {}},
    {"stdio,utf8", {.kind = LineKind::kStdio, .utf8 = true}},
    {"fd:3,utf8,telnet", {.kind = LineKind::kDescriptor, .fd = 3, .telnet = true, .utf8 = true}},
    {"fd:3,telnet,utf8", {.kind = LineKind::kDescriptor, .fd = 3, .telnet = true, .utf8 = true}},
    {"fd:3,telnet,telnet", {}},
    {"fd:3,utf-8", {}},
    {"fd:3,", {}},
    {"connect:2323", {.kind = LineKind::kConnect, .tcpPort = 2323}},
    {"connect:127.0.0.1:2323,telnet",
     {.kind = LineKind::kConnect, .telnet = true, .host = "127.0.0.1", .tcpPort = 2323}},
    {"connect:localhost:65535",
     {.kind = LineKind::kConnect, .host = "localhost", .tcpPort = 65535}},
    {"connect:[::1]:23,utf8",
     {.kind = LineKind::kConnect, .host = "::1", .tcpPort = 23, .utf8 = true}},
    {"connect:bbs.example.org:5000",
     {.kind = LineKind::kConnect, .host = "bbs.example.org", .tcpPort = 5000}},
    {"connect:", {}},
    {"connect:0", {}},
    {"connect:65536", {}},
    {"connect:host:", {}},
    {"connect::23", {}},
    {"connect:[::1]23", {}},
    {"connect:[]:23", {}},
    {"connect:23x", {}},
    {"connect:/run/bbs/door.sock",
     {.kind = LineKind::kConnect, .socketPath = "/run/bbs/door.sock"}},
    {"connect:/tmp/a:23,iac",
     {.kind = LineKind::kConnect, .telnet = true, .offers = false, .socketPath = "/tmp/a:23"}},
    {"connect:run/door.sock", {}},
    {"dropfile", {.kind = LineKind::kDropFile}},
    {"dropfile,utf8", {.kind = LineKind::kDropFile, .utf8 = true}},
    {"dropfile:3", {}},
    // ",iac": telnet coding without offers of the door's own; never with ",telnet".
    {"dropfile,iac", {.kind = LineKind::kDropFile, .telnet = true, .offers = false}},
    {"dropfile,telnet", {.kind = LineKind::kDropFile, .telnet = true}},
    {"dropfile,utf8,iac",
     {.kind = LineKind::kDropFile, .telnet = true, .offers = false, .utf8 = true}},
    {"fd:6,iac", {.kind = LineKind::kDescriptor, .fd = 6, .telnet = true, .offers = false}},
    {"stdio,iac", {.kind = LineKind::kStdio, .telnet = true, .offers = false}},
    {"dropfile,telnet,iac", {}},
    {"fd:6,iac,telnet", {}},
    {"fd:6,iac,iac", {}},
    {"fd:6,IAC", {}},
};

TEST(FossilBinding, ParsesEachValue) {
  for (const BindingRow& row : kRows) {
    SCOPED_TRACE(row.value);
    // A mismatch is not fatal, so the remaining rows still run and the trace names the value that
    // failed.
    EXPECT_EQ(platform::fossil::ParseBinding(row.value), row.expected);
  }
}

// The settings and the terminal state are passed in as arguments, so the outcome does not depend
// on the environment or stdin of the test run.
TEST(FossilBinding, StdioForEveryPortOnlyWhenNoneIsSetAndStdinIsNoTerminal) {
  // An empty optional means the port has no setting, which differs from one holding an unusable
  // text.
  std::array<std::optional<std::string>, platform::fossil::kPorts> none{};
  for (const LineBinding& b : platform::fossil::ChooseBindings(none, false))
    EXPECT_EQ(b.kind, LineKind::kStdio);
  for (const LineBinding& b : platform::fossil::ChooseBindings(none, true))
    EXPECT_EQ(b.kind, LineKind::kNone);

  std::array<std::optional<std::string>, platform::fossil::kPorts> one{};
  // One set port is enough to turn the fallback off: port 0 stays unbound although stdin is no
  // terminal.
  one[1] = "fd:5";
  const auto bindings = platform::fossil::ChooseBindings(one, false);
  EXPECT_EQ(bindings[0].kind, LineKind::kNone);
  EXPECT_EQ(bindings[1].kind, LineKind::kDescriptor);
  EXPECT_EQ(bindings[1].fd, 5);

  std::array<std::optional<std::string>, platform::fossil::kPorts> bad{};
  bad[0] = "nonsense";  // set, so no port falls back to stdio
  // Passing false matters here: with true, unset ports would give kNone as well and the check
  // would prove nothing.
  for (const LineBinding& b : platform::fossil::ChooseBindings(bad, false))
    EXPECT_EQ(b.kind, LineKind::kNone);
}

}  // namespace
