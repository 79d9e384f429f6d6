// Settings on the door's command line: which arguments are settings, of which variable,
// and the environment they leave.
#include "platform/base/argument_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"

namespace platform {

// Checks how one argument is parsed and, separately, what a whole argument list does to the
// process environment. The table test compares the structs ReadSettingArgument returns; gtest
// finds this PrintTo by argument-dependent lookup, so it has to stay in the struct's namespace to
// describe a mismatch. The fixture tests call ApplyArgumentSettings on real environment variables
// while Keep gathers its messages in gTold, and SetUp and TearDown isolate that shared state
// between tests.
void PrintTo(const SettingArgument& setting, std::ostream* out) {
  *out << "form " << static_cast<int>(setting.form) << " " << setting.variable << "="
       << setting.value;
}

}  // namespace platform

namespace {

using platform::SettingArgument;
using Form = SettingArgument::Form;

TEST(ArgumentSettings, ReadsEachArgument) {
  struct Row {
    const char* argument;
    SettingArgument expected;
  };
  // Names match in either case, while values keep their spelling. The split is at the first equals
  // sign, so "/COM1=a=b" gives the value "a=b". An unknown name still reports its value but leaves
  // the variable empty; {} expects a default-constructed result.
  const Row rows[] = {
      {"/COM1=stdio", {Form::kSetting, "VDOS_COM1", "stdio"}},
      {"/com1=fd:3,iac", {Form::kSetting, "VDOS_COM1", "fd:3,iac"}},
      {"/Com8=tty:/dev/ttyS0", {Form::kSetting, "VDOS_COM8", "tty:/dev/ttyS0"}},
      {"/COM1=connect:/run/wwiv/node1.sock",
       {Form::kSetting, "VDOS_COM1", "connect:/run/wwiv/node1.sock"}},
      {"/COM1=", {Form::kSetting, "VDOS_COM1", ""}},  // as the variable set empty
      {"/COM1=a=b", {Form::kSetting, "VDOS_COM1", "a=b"}},
      {"/CONSOLE=none", {Form::kSetting, "VDOS_CONSOLE", "none"}},
      {"/console=/dev/pts/7", {Form::kSetting, "VDOS_CONSOLE", "/dev/pts/7"}},
      {"/DRIVEC=/srv/bbs", {Form::kSetting, "VDOS_DRIVE_C", "/srv/bbs"}},
      {"/drived=../files", {Form::kSetting, "VDOS_DRIVE_D", "../files"}},
      {"/CLOCK=skip", {Form::kSetting, "VDOS_CLOCK", "skip"}},
      {"/logdir=/var/log/bbs", {Form::kSetting, "VDOS_LOGDIR", "/var/log/bbs"}},
      {"/clock=virtual,2024-01-01T00:00:00",
       {Form::kSetting, "VDOS_CLOCK", "virtual,2024-01-01T00:00:00"}},
      {"/PUBLISH=off", {Form::kSetting, "VDOS_PUBLISH", "off"}},
      {"/WatchDir=/srv/bbs/watch", {Form::kSetting, "VDOS_WATCHDIR", "/srv/bbs/watch"}},
      {"/WATCHGROUP=sysops", {Form::kSetting, "VDOS_WATCHGROUP", "sysops"}},
      // The form with a name that is no setting.
      {"/PUBLISHED=off", {Form::kUnknown, "", "off"}},
      {"/COM9=stdio", {Form::kUnknown, "", "stdio"}},
      {"/COM0=stdio", {Form::kUnknown, "", "stdio"}},
      {"/COM=stdio", {Form::kUnknown, "", "stdio"}},
      {"/COM12=stdio", {Form::kUnknown, "", "stdio"}},
      {"/DRIVE=/srv", {Form::kUnknown, "", "/srv"}},
      {"/DRIVE1=/srv", {Form::kUnknown, "", "/srv"}},
      {"/DRIVECD=/srv", {Form::kUnknown, "", "/srv"}},
      {"/CONSOLES=tty", {Form::kUnknown, "", "tty"}},
      {"/DEBUG=ON", {Form::kUnknown, "", "ON"}},
      {"/VDOS_COM1=stdio", {Form::kUnknown, "", "stdio"}},
      // Not the form: the program's own switches, the node, paths, other spellings.
      {"/N2", {}},
      {"/n=2", {}},
      {"/NODE=2", {}},
      {"/DEBUG", {}},
      {"/COM1", {}},
      {"COM1=stdio", {}},
      {"-COM1=stdio", {}},
      {"/=stdio", {}},
      {"/COM 1=stdio", {}},
      {"/bbs/node1=x", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(platform::ReadSettingArgument(row.argument), row.expected);
  }
}

// Global because Keep is a plain function and has no fixture to write into.
std::vector<std::string> gTold;

void Keep(std::string_view message) {
  // Copies the text, since a string_view does not own its characters.
  gTold.emplace_back(message);
}

class ArgumentSettingsApplied : public ::testing::Test {
 protected:
  // Both spellings of drive C are listed because environment names are case-sensitive. A variable
  // that a new test sets must be added here, or it leaks into later tests.
  static constexpr const char* kVariables[] = {"VDOS_COM1",    "VDOS_COM2",    "VDOS_CONSOLE",
                                               "VDOS_DRIVE_C", "VDOS_DRIVE_c", "VDOS_DRIVE_E"};
  void SetUp() override {
    for (const char* name : kVariables) {
      // The value is copied before unsetenv, because getenv points into the environment itself. A
      // variable that was unset is not recorded.
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    gTold.clear();
    // Installing a sink can deliver lines kept while none was set, so gTold may fill during this
    // call.
    platform::SetDiagnosticSink(Keep);
    gTold.clear();  // what was told before this test
  }
  void TearDown() override {
    platform::SetDiagnosticSink(nullptr);
    // Unsetting everything first also removes variables that a test created and saved_ knows
    // nothing about.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ArgumentSettingsApplied, ArgumentsAfterTheDropDirectoryWinOverTheVariables) {
  setenv("VDOS_COM1", "stdio", 1);
  setenv("VDOS_DRIVE_c", "/old", 1);
  setenv("VDOS_DRIVE_E", "/kept", 1);
  // "/N3" and "/DEBUG" pass silently; "/FOO=bar" has the form of a setting but no known name, so
  // it alone causes a message.
  platform::ApplyArgumentSettings({"/COM2=fd:9", "/N3", "/com1=fd:3", "/DEBUG", "/FOO=bar",
                                   "/DriveC=/srv/bbs", "/CONSOLE=none", "/CONSOLE=tty"});
  EXPECT_STREQ(getenv("VDOS_COM1"), "fd:3");
  EXPECT_EQ(getenv("VDOS_COM2"), nullptr);  // the first argument is the drop directory
  EXPECT_STREQ(getenv("VDOS_DRIVE_C"), "/srv/bbs");
  EXPECT_EQ(getenv("VDOS_DRIVE_c"), nullptr);  // no second C: to compete with it
  EXPECT_STREQ(getenv("VDOS_DRIVE_E"), "/kept");
  EXPECT_STREQ(getenv("VDOS_CONSOLE"), "tty");  // the last one given
  // An assertion rather than an expectation, so that gTold[0] is not read when nothing was told.
  ASSERT_EQ(gTold.size(), 1u);
  EXPECT_EQ(gTold[0],
            "/FOO=bar is not understood (/COM<1-8>=, /CONSOLE=, /DRIVE<letter>=, /CLOCK=, "
            "/LOGDIR=, /PUBLISH=, /WATCHDIR=, /WATCHGROUP=): ignored");
}

TEST_F(ArgumentSettingsApplied, NoArgumentsLeaveTheEnvironment) {
  setenv("VDOS_COM1", "stdio", 1);
  platform::ApplyArgumentSettings({});
  // A lone argument stands in the drop directory's place, so even one spelled like a setting
  // changes nothing and causes no message.
  platform::ApplyArgumentSettings({"/COM1=fd:3"});
  EXPECT_STREQ(getenv("VDOS_COM1"), "stdio");
  EXPECT_TRUE(gTold.empty());
}

}  // namespace
