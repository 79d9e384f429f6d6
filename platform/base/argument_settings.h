// Settings on the door's command line, for a BBS that substitutes its values only in a
// door's arguments, replaces the environment or starts the door without a shell: after
// the drop directory, "/COM1=fd:3" sets VDOS_COM1 as the variable does, and wins over
// it. Names are case-insensitive. No setting starts with N: /N<node> is the node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SettingArgument {
  enum class Form : uint8_t {
    kNone,     // not /NAME=value: an argument the program reads itself
    kSetting,  // variable=value
    kUnknown,  // /NAME=value with a name that is no setting
  };
  Form form = Form::kNone;
  std::string variable{};
  std::string value{};
  bool operator==(const SettingArgument&) const = default;
};

// What one argument is: "/com1=stdio" is VDOS_COM1=stdio.
SettingArgument ReadSettingArgument(std::string_view argument);

// Puts the settings among arguments into the process environment, where every part of
// the platform and every child finds them as it finds the variables; the first argument
// (the drop directory) is never one. Each unknown one is told, and otherwise ignored.
void ApplyArgumentSettings(const std::vector<std::string>& arguments);

}  // namespace platform
