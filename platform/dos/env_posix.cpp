// The program's DOS environment: the host's, names in upper case as DOS's SET keeps
// them, with what DOS's boot would have set (COMSPEC, and PATH, TMP and TEMP in DOS
// form). Also the
// DOS date and time and the reset that re-reads everything from the host.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

extern char** environ;

namespace platform::dos {
namespace {

struct EnvState {
  bool ready = false;
  std::vector<std::string> entries;
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// "/usr/bin:/bin" -> "C:\usr\bin;C:\bin". A name that is no 8.3 name (".local",
// "build-rel") stays as the host spells it, so the interpreter still searches there; a
// relative entry, or one with "\" or ";" in a name, is left out.
std::string DosPathList(std::string_view hostList) {
  std::string out;
  size_t i = 0;
  while (i <= hostList.size()) {
    size_t j = hostList.find(':', i);
    if (j == std::string_view::npos) j = hostList.size();
    std::string_view entry = hostList.substr(i, j - i);
    std::string dos;
    if (!entry.empty() && entry[0] == '/' && detail::DosFormOf(entry, true, dos, true)) {
      if (!out.empty()) out += ';';
      out += dos;
    }
    i = j + 1;
  }
  return out;
}

void Build(EnvState& s) {
  s = EnvState{};
  s.ready = true;
  bool haveComspec = false;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name = detail::UpperDos(entry.substr(0, eq));
    std::string value(entry.substr(eq + 1));
    bool duplicate = false;
    for (const std::string& kept : s.entries) {
      if (kept.size() > name.size() && kept[name.size()] == '=' && kept.starts_with(name)) {
        duplicate = true;
      }
    }
    if (duplicate) continue;
    if (name == "COMSPEC") haveComspec = true;
    // A host-style PATH reads in DOS form; one already in DOS form stays.
    if (name == "PATH" && value.find(';') == std::string::npos &&
        value.find('\\') == std::string::npos) {
      value = DosPathList(value);
    }
    // TMP and TEMP name a directory (the swap file's, a DOS program's scratch files): a
    // host path reads in DOS form too; one no drive reaches stays as it is.
    if ((name == "TMP" || name == "TEMP") && value.starts_with('/')) {
      std::string dos;
      if (detail::DosFormOf(value, false, dos)) value = dos;
    }
    s.entries.push_back(name + "=" + value);
  }
  if (!haveComspec) s.entries.push_back("COMSPEC=Z:\\COMMAND.COM");
}

EnvState& Env() {
  static EnvState state;
  if (!state.ready) Build(state);
  return state;
}

}  // namespace

const std::vector<std::string>& Environment() {
  return Env().entries;
}

std::string GetEnv(std::string_view name) {
  for (const std::string& entry : Env().entries) {
    size_t eq = entry.find('=');
    if (SameName(std::string_view(entry).substr(0, eq), name)) return entry.substr(eq + 1);
  }
  return {};
}

DosDate GetDate() {
  WallTime now = TheClock().Now();
  return DosDate{now.year, now.month, now.day, now.dayOfWeek};
}

DosTime GetTime() {
  WallTime now = TheClock().Now();
  return DosTime{now.hour, now.minute, now.second, now.hundredths};
}

void Reset() {
  detail::ResetFiles();
  detail::ResetPaths();
  Build(Env());
}

namespace detail {
void ResetEnvironment() {
  Build(Env());
}
}  // namespace detail

}  // namespace platform::dos
