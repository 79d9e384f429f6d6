// A drop file's handle as the caller's line of a port: checked on the host first, since
// a BBS that names a descriptor it did not pass would otherwise put the door on
// whatever that number happens to be.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/caller_streams.h"
#include "platform/line/fossil_port.h"
#include "platform/line/handover.h"

namespace platform::fossil {

using namespace detail;

namespace {

constexpr int64_t kHighestDescriptor = 65535;

bool IsOpenSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The device of a serial port's descriptor, opened again by the transport as a port.
bool SerialBinding(int fd, LineBinding& binding) {
  if (isatty(fd) != 1) return false;
  char name[PATH_MAX] = {};
  if (ttyname_r(fd, name, sizeof name) != 0) return false;
  binding.kind = LineKind::kSerial;
  binding.device = name;
  // The BBS's own descriptor of the port reaches no child.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
}

LineCoding CodingOf(const LineBinding& binding) {
  if (!binding.telnet) return LineCoding::kPlain;
  return binding.offers ? LineCoding::kNegotiation : LineCoding::kTelnet;
}

}  // namespace

HandOver HandOverLine(int portIndex, HandedLine kind, int64_t handle) {
  Load();
  if (portIndex < 0 || portIndex >= kPorts) return {HandOverResult::kNoLine};
  // VDOS_COM<n> names the line, unless it says "dropfile" (only for its options).
  const std::string variable = "VDOS_COM" + std::to_string(portIndex + 1);
  LineBinding options;
  if (const char* value = std::getenv(variable.c_str())) {
    const LineBinding named = ParseBinding(value);
    if (named.kind != LineKind::kDropFile) return {HandOverResult::kEnvironment};
    options = named;
  }
  if (kind == HandedLine::kLocal) return {HandOverResult::kLocal};
  Port& port = TheDriver().ports[portIndex];
  if (port.line) return {HandOverResult::kEnvironment};  // already in use as it was bound

  port.binding = LineBinding{};
  port.binding.telnet = options.telnet;
  port.binding.offers = options.offers;
  port.binding.utf8 = options.utf8;
  const HandOver taken{HandOverResult::kTaken, CodingOf(port.binding)};
  const bool descriptor = handle >= 0 && handle <= kHighestDescriptor;
  switch (kind) {
    case HandedLine::kNone:
    case HandedLine::kLocal:
      break;
    case HandedLine::kTelnetSocket:
      if (handle == -1) {
        // A BBS that runs the door on a pseudo-terminal hands over no socket (-1 only:
        // another negative handle is a broken drop file, no line).
        port.binding.kind = LineKind::kStdio;
        caller_streams::MarkCallerOnStandardStreams();
        return {HandOverResult::kStandardStreams, taken.coding};
      }
      if (!descriptor || !IsOpenSocket(static_cast<int>(handle))) break;
      port.binding.kind = LineKind::kDescriptor;
      port.binding.fd = static_cast<int>(handle);
      return taken;
    case HandedLine::kSerialPort:
      if (!descriptor || !SerialBinding(static_cast<int>(handle), port.binding)) break;
      return taken;
  }
  port.binding = LineBinding{};
  return {HandOverResult::kNoLine};
}

}  // namespace platform::fossil
