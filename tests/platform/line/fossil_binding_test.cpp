// VDOS_COM values and the ports they bind.
#include <gtest/gtest.h>

#include "platform/line/fossil_driver.h"

namespace {

using platform::fossil::LineBinding;
using platform::fossil::LineKind;

struct BindingRow {
  const char* value;
  LineBinding expected;
};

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
};

TEST(FossilBinding, ParsesEachValue) {
  for (const BindingRow& row : kRows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(platform::fossil::ParseBinding(row.value), row.expected);
  }
}

TEST(FossilBinding, StdioForEveryPortOnlyWhenNoneIsSetAndStdinIsNoTerminal) {
  std::array<std::optional<std::string>, platform::fossil::kPorts> none{};
  for (const LineBinding& b : platform::fossil::ChooseBindings(none, false))
    EXPECT_EQ(b.kind, LineKind::kStdio);
  for (const LineBinding& b : platform::fossil::ChooseBindings(none, true))
    EXPECT_EQ(b.kind, LineKind::kNone);

  std::array<std::optional<std::string>, platform::fossil::kPorts> one{};
  one[1] = "fd:5";
  const auto bindings = platform::fossil::ChooseBindings(one, false);
  EXPECT_EQ(bindings[0].kind, LineKind::kNone);
  EXPECT_EQ(bindings[1].kind, LineKind::kDescriptor);
  EXPECT_EQ(bindings[1].fd, 5);

  std::array<std::optional<std::string>, platform::fossil::kPorts> bad{};
  bad[0] = "nonsense";  // set, so no port falls back to stdio
  for (const LineBinding& b : platform::fossil::ChooseBindings(bad, false))
    EXPECT_EQ(b.kind, LineKind::kNone);
}

}  // namespace
