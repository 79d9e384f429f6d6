#include "platform/dos/program_name.h"

#include <string>

#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace platform {
namespace {

// ProgramDir holds 67 characters: the program's directory, however long its host path
// or names, gets a DOS form that fits (a drive of its own when 8.3 names from a drive
// would not), so the logs beside the program keep a name that reaches them.
constexpr std::size_t kProgramDirRoom = 67;

}  // namespace

std::string ProgramFileName() {
  const std::vector<std::string> hosts = ProgramHostPaths();
  for (const std::string& host : hosts) {
    const std::size_t slash = host.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string dir = host.substr(0, slash == 0 ? 1 : slash);
    std::string dosDir = dos::HandedOverDirectory(dir, kProgramDirRoom);
    if (dosDir.empty() || dosDir.size() < 3 || dosDir[1] != ':' || dosDir.back() != '\\') continue;
    std::string name;
    if (!dos::detail::HostToDos(host.substr(slash + 1), name)) continue;
    return dosDir + dos::detail::UpperDos(name);
  }
  // Not reachable with DOS names: the best DOS-looking spelling of the host path.
  std::string out = "C:";
  for (char c : hosts.empty() ? std::string() : hosts.front())
    out += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

}  // namespace platform
