/*
 * Turns /NAME=value arguments into environment variables. ReadSettingArgument classifies one
 * argument against a single table of names and suffix kinds, without touching the environment;
 * ApplyArgumentSettings then exports the settings in order and holds unknown names back until its
 * loop is done. The same table supplies the names listed in that message, so a new row changes
 * parser and message together.
 */
#include "platform/base/argument_settings.h"

#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "platform/base/diagnostics.h"

namespace platform {
namespace {

// What follows a setting's name: nothing, a port (1-8) or a drive letter.
enum class Suffix : uint8_t { kNone, kPort, kLetter };

struct Setting {
  std::string_view name;  // upper case
  std::string_view variable;
  Suffix suffix;
};

// The matched suffix is appended to the variable as it stands, which is why the one for DRIVE ends
// in an underscore. A row starting with N could not be reached, as ReadSettingArgument returns
// before the lookup.
constexpr Setting kSettings[] = {
    {"COM", "VDOS_COM", Suffix::kPort},           {"CONSOLE", "VDOS_CONSOLE", Suffix::kNone},
    {"DRIVE", "VDOS_DRIVE_", Suffix::kLetter},    {"CLOCK", "VDOS_CLOCK", Suffix::kNone},
    {"LOGDIR", "VDOS_LOGDIR", Suffix::kNone},     {"PUBLISH", "VDOS_PUBLISH", Suffix::kNone},
    {"WATCHDIR", "VDOS_WATCHDIR", Suffix::kNone}, {"WATCHGROUP", "VDOS_WATCHGROUP", Suffix::kNone},
};

// Expects rest in upper case, as the caller has folded it. A port is exactly one digit, so COM,
// COM0 and COM10 all fail.
bool SuffixFits(Suffix suffix, std::string_view rest) {
  switch (suffix) {
    case Suffix::kNone:
      return rest.empty();
    case Suffix::kPort:
      return rest.size() == 1 && rest[0] >= '1' && rest[0] <= '8';
    case Suffix::kLetter:
      return rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z';
  }
  return false;
}

std::string KnownSettings() {
  std::string list;
  for (const Setting& setting : kSettings) {
    if (!list.empty()) list += ", ";
    list += '/';
    list += setting.name;
    if (setting.suffix == Suffix::kPort) list += "<1-8>";
    if (setting.suffix == Suffix::kLetter) list += "<letter>";
    list += "=";
  }
  return list;
}

}  // namespace

SettingArgument ReadSettingArgument(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  // An equals sign at index 1 ("/=x") would leave the name empty, and name.front() below needs at
  // least one character.
  if (!argument.starts_with('/') || equals == std::string_view::npos || equals < 2) return {};
  std::string name;
  for (char c : argument.substr(1, equals - 1)) {
    // A host path such as /bbs/node=1 is no setting.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return {};
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (name.front() == 'N') return {};  // the node, whatever follows
  const std::string value(argument.substr(equals + 1));
  for (const Setting& setting : kSettings) {
    if (!name.starts_with(setting.name)) continue;
    const std::string_view rest = std::string_view(name).substr(setting.name.size());
    // A matching prefix is not enough: /COM9=x matches COM, but "9" is no port, so it ends as
    // kUnknown.
    if (!SuffixFits(setting.suffix, rest)) continue;
    // "/drivec=/Games" gives VDOS_DRIVE_C with the value "/Games": only the name is folded.
    return {SettingArgument::Form::kSetting, std::string(setting.variable) + std::string(rest),
            value};
  }
  return {SettingArgument::Form::kUnknown, {}, value};
}

void ApplyArgumentSettings(const std::vector<std::string>& arguments) {
  std::vector<std::string> unknown;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const SettingArgument setting = ReadSettingArgument(arguments[i]);
    if (setting.form == SettingArgument::Form::kUnknown) unknown.push_back(arguments[i]);
    if (setting.form != SettingArgument::Form::kSetting) continue;
    // The 1 overwrites an inherited variable, and of two arguments for the same variable the later
    // wins. "/LOGDIR=" sets an empty value rather than removing the variable.
    setenv(setting.variable.c_str(), setting.value.c_str(), 1);
    // The drives are read in any case (VDOS_DRIVE_c): a lower-case one would compete.
    if (setting.variable.starts_with("VDOS_DRIVE_")) {
      std::string lower = setting.variable;
      lower.back() = static_cast<char>(std::tolower(static_cast<unsigned char>(lower.back())));
      unsetenv(lower.c_str());
    }
  }
  // Told once every setting is in place: a /COM1=stdio decides whether standard error is
  // the caller's.
  for (const std::string& argument : unknown) {
    Tell(argument + " is not understood (" + KnownSettings() + "): ignored");
  }
}

}  // namespace platform
