#include "platform/dos/program_name.h"

#include <string>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace platform {

std::string ProgramFileName() {
  const std::vector<std::string> hosts = ProgramHostPaths();
  std::string dosPath;
  for (const std::string& host : hosts)
    if (dos::DosPathOf(host, dosPath) == kDosOk) return dosPath;
  // A program directory that 8.3 names cannot reach gets a drive of its own, so the
  // program's logs beside it still have a DOS name.
  for (const std::string& host : hosts) {
    const std::size_t slash = host.rfind('/');
    if (slash == std::string::npos || !dos::detail::ReachDirectory(host.substr(0, slash))) continue;
    if (dos::DosPathOf(host, dosPath) == kDosOk) return dosPath;
  }
  // Not reachable with DOS names: the best DOS-looking spelling of the host path.
  std::string out = "C:";
  for (char c : hosts.empty() ? std::string() : hosts.front())
    out += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

}  // namespace platform
