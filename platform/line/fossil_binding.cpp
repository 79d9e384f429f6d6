// The VDOS_COM values: which transport carries the caller's line of each FOSSIL port.
#include <charconv>
#include <string>

#include "platform/line/fossil_driver.h"

namespace platform::fossil {
namespace {

// Turns the text value of each port into a LineBinding. ParseBinding takes comma-separated options
// off the end, then matches what remains against the known transports, with ParseEndpoint
// splitting a network target into host and port. ChooseBindings does this for each port that has a
// value and picks the default when none has. No line is opened here, and a malformed value gives
// the same default LineBinding as an unset one.
constexpr std::string_view kTelnetOption = "telnet";
constexpr std::string_view kIacOption = "iac";
constexpr std::string_view kUtf8Option = "utf8";
constexpr std::string_view kStdio = "stdio";
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTtyPrefix = "tty:";
constexpr std::string_view kConnectPrefix = "connect:";
constexpr std::string_view kDropFile = "dropfile";

// "PORT", "HOST:PORT" or "[IPv6]:PORT"; false when it is none of them.
bool ParseEndpoint(std::string_view text, std::string& host, uint16_t& port) {
  // Without a colon the whole text is the port and host stays empty: "2323" gives port 2323.
  std::string_view digits = text;
  host.clear();
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = std::string(text.substr(1, close - 1));
    digits = text.substr(close + 2);
    if (host.empty()) return false;
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits, so an unbracketed "::1:23" gives host "::1" and port 23.
    host = std::string(text.substr(0, colon));
    digits = text.substr(colon + 1);
    if (host.empty()) return false;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "23x"; the range check must come before the narrowing cast.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
      value == 0 || value > 65535)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

LineBinding ParseBinding(std::string_view value) {
  LineBinding binding;
  // Options after the transport, in any order, each once; ",telnet" and ",iac" are two
  // answers to one question, so never together.
  for (std::size_t comma = value.rfind(','); comma != std::string_view::npos;
       comma = value.rfind(',')) {
    const std::string_view option = value.substr(comma + 1);
    // Either option sets telnet, so a second one of the two fails this test and the whole value is
    // refused.
    if ((option == kTelnetOption || option == kIacOption) && !binding.telnet) {
      binding.telnet = true;
      binding.offers = option == kTelnetOption;
    } else if (option == kUtf8Option && !binding.utf8) {
      binding.utf8 = true;
    } else {
      return {};
    }
    // "fd:5,telnet,utf8" loses utf8, then telnet, and leaves "fd:5" for the transport match.
    value = value.substr(0, comma);
  }
  if (value == kStdio) {
    binding.kind = LineKind::kStdio;
  } else if (value == kDropFile) {
    binding.kind = LineKind::kDropFile;
  } else if (value.starts_with(kFdPrefix)) {
    const std::string_view digits = value.substr(kFdPrefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // fd is signed, so "fd:-1" parses and needs its own test.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || fd < 0)
      return {};
    binding.kind = LineKind::kDescriptor;
    binding.fd = fd;
  } else if (value.starts_with(kTtyPrefix) && value.size() > kTtyPrefix.size() &&
             value[kTtyPrefix.size()] == '/') {
    // Only an absolute path gets here; "tty:ttyS0" ends in the last branch and is refused.
    binding.kind = LineKind::kSerial;
    binding.device = std::string(value.substr(kTtyPrefix.size()));
  } else if (value.starts_with(kConnectPrefix)) {
    const std::string_view target = value.substr(kConnectPrefix.size());
    // A path is absolute: a relative one would depend on where the BBS started the door.
    if (target.starts_with('/')) {
      binding.socketPath = std::string(target);
    } else if (!ParseEndpoint(target, binding.host, binding.tcpPort)) {
      return {};
    }
    binding.kind = LineKind::kConnect;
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
    // A value counts as set even when it does not parse, so a mistyped one never turns the ports
    // to stdio.
    anySet = true;
    bindings[port] = ParseBinding(*values[port]);
  }
  if (!anySet && !stdinTerminal) {
    for (LineBinding& binding : bindings) binding.kind = LineKind::kStdio;
  }
  return bindings;
}

}  // namespace platform::fossil
