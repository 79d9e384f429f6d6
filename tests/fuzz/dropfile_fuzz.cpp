// Fuzzes the drop-file reader with whatever bytes come: the input becomes DORINFO1.DEF
// (with an EXITINFO.BBS and a USERON.BBS cut from it), DOOR.SYS or DOOR32.SYS (each with
// or without an EXITINFO.BBS beside it) in a temporary directory; the door's choice of
// drop file and GetDorinfo read it. Ending the program with a reason or a fault is a fine
// outcome; only a crash or a sanitizer report is a finding.
//
// Input: byte 0 chooses the family and the settings, bytes 1-2 where the slices start,
// the rest is the file contents.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/dropfile.h"
#include "kit/dropfile_choice.h"
#include "kit/exit.h"
#include "kit/kit_state.h"
#include "kit/session.h"
#include "platform/base/clock.h"
#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"

namespace {

struct ProgramEnded {
  int code;
};

[[noreturn]] void ThrowProgramEnded(int code) {
  throw ProgramEnded{code};
}

struct Harness {
  std::string host;
  std::string dos;
  platform::VirtualClock clock;

  Harness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dfXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    host = pattern;
    setenv("RA", host.c_str(), 1);  // replaced by its DOS form below
    unsetenv("QUICK");
    unsetenv("SUPER");
    unsetenv("PROBOARD");
    platform::dos::Reset();
    if (platform::dos::DosPathOf(host, dos) != platform::kDosOk) abort();
    setenv("RA", dos.c_str(), 1);
    platform::dos::Reset();
    platform::InstallClock(&clock);
    platform::SetProcessEnd(ThrowProgramEnded);
  }
  ~Harness() {
    std::error_code ignored;
    std::filesystem::remove_all(host, ignored);
  }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(host + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  void Remove(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(host + "/" + name, ignored);
  }
};

Harness& TheHarness() {
  static Harness harness;
  return harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  const uint8_t choice = size > 0 ? data[0] : 0;
  const std::size_t split = size > 2 ? static_cast<std::size_t>(data[1] | (data[2] << 8)) : 0;
  const std::string payload =
      size > 3 ? std::string(reinterpret_cast<const char*>(data) + 3, size - 3) : std::string();
  const std::size_t cut = payload.empty() ? 0 : split % (payload.size() + 1);

  kit::ResetKit();
  kit::DoorSession& s = kit::Session();
  s.ProgramDir = h.dos + "\\";
  s.UseDoorSys = (choice & 0x01) != 0;
  s.DebugMode = (choice & 0x08) != 0;
  s.ShowSysopInfo = (choice & 0x10) != 0;
  s.ForceDorinfo1 = (choice & 0x20) == 0;
  if ((choice & 0x40) != 0) {
    s.Ra200Mode = true;
    s.MultiNode = true;
    s.NodeText = "001";
  }
  if ((choice & 0x80) != 0) {
    s.Ra110Mode = true;
    s.RaxitCheck = true;
  }

  h.Remove("DORINFO1.DEF");
  h.Remove("DORINFO2.DEF");
  h.Remove("DOOR.SYS");
  h.Remove("door32.sys");
  h.Remove("EXITINFO.BBS");
  h.Remove("USERON.BBS");
  h.Remove("DEBUG001.BVK");
  h.Write("USERON.BBS", payload.substr(cut));
  // A DOOR32.SYS handle is handed to the line driver: start each run without one.
  platform::fossil::Reset();
  const bool door32 = s.UseDoorSys && (choice & 0x02) != 0;
  if (s.UseDoorSys) {
    // The door's own way: the choice among the files sets the reader and ReadExitInfo.
    s.UseDoorSys = false;
    h.Write(door32 ? "door32.sys" : "DOOR.SYS", payload.substr(0, cut));
    std::string exitInfo = payload.substr(cut);
    if (exitInfo.size() < kit::kExitInfoSize && (choice & 0x20) != 0) {
      exitInfo.resize(kit::kExitInfoSize, '\0');
    }
    if ((choice & 0x04) != 0) h.Write("EXITINFO.BBS", exitInfo);
    try {
      const std::string digits = kit::ChooseDropFile(h.dos);
      kit::GetDorinfo(digits, h.dos);
    } catch (const ProgramEnded&) {
      // A termination reason or a fault: a defined outcome.
    }
    return 0;
  }
  h.Write(s.ForceDorinfo1 ? "DORINFO1.DEF" : "DORINFO2.DEF", payload.substr(0, cut));
  std::string exitInfo = payload.substr(cut);
  // Half the inputs get a whole record, so that reading past it is exercised too.
  if ((choice & 0x02) != 0 && exitInfo.size() < kit::kExitInfoSize) {
    exitInfo.resize(kit::kExitInfoSize, '\0');
  }
  if ((choice & 0x04) == 0) h.Write("EXITINFO.BBS", exitInfo);

  try {
    kit::GetDorinfo(s.ForceDorinfo1 ? "1" : "2", h.dos);
  } catch (const ProgramEnded&) {
    // A termination reason or a fault: a defined outcome.
  }
  return 0;
}
