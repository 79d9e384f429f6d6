// Fuzzes the DOS view's name and path rules: 8.3 validity, upper-casing, the FCB form
// wildcards match on, CP437 <-> UTF-8 name conversion, and path resolution on a drive
// mapped to a scratch directory. Properties: name conversion round-trips every byte
// string; a valid name stays valid in upper case and matches its own FCB form; a path on
// T: never resolves outside the drive's directory (a device name aside); the full form of a path is
// its own full form; find first/next return only valid 8.3 names that match the pattern.
//
// Input: the name or path (after "T:\" for the path checks).
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace detail = platform::dos::detail;

std::string gRoot;

void CheckName(const std::string& name) {
  std::string back;
  if (!detail::HostToDos(detail::DosToHost(name), back) || back != name) std::abort();
  const std::string upper = detail::UpperDos(name);
  if (upper.size() != name.size() || detail::UpperDos(upper) != upper) std::abort();
  const std::string fcb = detail::FcbForm(name);
  if (fcb.size() != 11) std::abort();
  if (platform::dos::IsValidName(name)) {
    if (!platform::dos::IsValidName(upper)) std::abort();
    if (detail::HasWildcards(name)) std::abort();
    if (fcb != detail::FcbForm(upper) || !detail::FcbMatch(fcb, fcb)) std::abort();
  }
}

void CheckPath(const std::string& tail) {
  const std::string path = "T:\\" + tail;
  const std::size_t slash = path.find_last_of("\\/");
  const std::string leaf = path.substr(slash + 1);
  std::string host;
  // A device name (NUL, CON, COM1 ..., as the resolver reads the last name: "NUL:." too)
  // is the device in every directory.
  detail::Resolved resolved;
  const bool device = detail::Resolve(path, detail::Leaf::kName, resolved) == platform::kDosOk &&
                      resolved.device >= 0;
  if (!device && platform::dos::HostPath(path, host) == platform::kDosOk) {
    const std::string normal = fs::path(host).lexically_normal().string();
    if (normal != gRoot && !normal.starts_with(gRoot + "/")) std::abort();
  }
  std::string full;
  if (platform::dos::FullPath(path, full) == platform::kDosOk) {
    if (!full.starts_with("T:\\")) std::abort();
    std::string again;
    if (platform::dos::FullPath(full, again) != platform::kDosOk || again != full) std::abort();
  }
  platform::DosFindData dta;
  uint16_t found = platform::dos::FindFirst(path, 0x16, dta);
  for (int n = 0; found == platform::kDosOk && n < 64; ++n) {
    if (dta.name != "." && dta.name != ".." && !platform::dos::IsValidName(dta.name)) std::abort();
    if (detail::HasWildcards(leaf) && dta.name != "." && dta.name != ".." &&
        !detail::FcbMatch(detail::FcbForm(leaf), detail::FcbForm(dta.name))) {
      std::abort();
    }
    found = platform::dos::FindNext(dta);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = fuzzsupport::MakeScratchDir("dn");
  fs::create_directories(gRoot + "/answ0001/SUB");
  fs::create_directories(gRoot + "/A Long Host Name");
  for (const char* name :
       {"answ0001/PKT.SU1", "answ0001/pkt.mo2", "USERS.DAT", "r\xC3\xA9sum\xC3\xA9.txt",
        "not an 8.3 name.text", "A Long Host Name/X.TXT"}) {
    std::ofstream(gRoot + "/" + name) << name;
  }
  setenv("VDOS_DRIVE_T", gRoot.c_str(), 1);
  platform::dos::Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckName(text);
  if (size <= 200) CheckPath(text);
  return 0;
}
