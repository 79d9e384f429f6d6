// The VDOS_COM values: which transport carries the caller's line of each FOSSIL port.
#include <charconv>

#include "platform/line/fossil_driver.h"

namespace platform::fossil {
namespace {

constexpr std::string_view kTelnetSuffix = ",telnet";
constexpr std::string_view kStdio = "stdio";
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTtyPrefix = "tty:";

}  // namespace

LineBinding ParseBinding(std::string_view value) {
  LineBinding binding;
  if (value.ends_with(kTelnetSuffix)) {
    binding.telnet = true;
    value.remove_suffix(kTelnetSuffix.size());
  }
  if (value == kStdio) {
    binding.kind = LineKind::kStdio;
  } else if (value.starts_with(kFdPrefix)) {
    const std::string_view digits = value.substr(kFdPrefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || fd < 0)
      return {};
    binding.kind = LineKind::kDescriptor;
    binding.fd = fd;
  } else if (value.starts_with(kTtyPrefix) && value.size() > kTtyPrefix.size() &&
             value[kTtyPrefix.size()] == '/') {
    binding.kind = LineKind::kSerial;
    binding.device = std::string(value.substr(kTtyPrefix.size()));
  } else {
    return {};
  }
  return binding;
}

std::array<LineBinding, kPorts> ChooseBindings(
    const std::array<std::optional<std::string>, kPorts>& values, bool stdinTerminal) {
  std::array<LineBinding, kPorts> bindings{};
  bool anySet = false;
  for (int port = 0; port < kPorts; ++port) {
    if (!values[port]) continue;
    anySet = true;
    bindings[port] = ParseBinding(*values[port]);
  }
  if (!anySet && !stdinTerminal) {
    for (LineBinding& binding : bindings) binding.kind = LineKind::kStdio;
  }
  return bindings;
}

}  // namespace platform::fossil
