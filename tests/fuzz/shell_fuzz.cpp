// Fuzzes COMMAND.COM's line and batch parser: command words, redirections, pipes,
// separators, %-substitution, labels and GOTO, wildcards in COPY/MOVE/DEL/REN, chains.
// Nothing an input says may touch the machine: every drive (C: the host's root among
// them) is mapped to a scratch directory, PATH is empty, and a recorder stands in for
// starting host programs. Properties: every program that would have run lies inside the
// scratch directory, the current directory stays inside it, a sentinel beside it stays
// as it was, and the standard handles come back after every line.
//
// Input: byte 0 chooses a single /C line (even) or a batch file (odd) run with two
// arguments; the rest is the line or the batch file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/shell/batch_step_seam.h"
#include "platform/shell/host_program.h"
#include "platform/shell/shell.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLineBudget = 200;
constexpr char kSentinel[] = "do not touch";

std::string gRoot;     // the scratch directory every drive maps to
std::string gOutside;  // a sentinel directory beside it
std::size_t gStarted = 0;
std::size_t gLinesLeft = 0;  // of this input's run

bool Inside(const std::string& host) {
  std::error_code ignored;
  const std::string real = fs::weakly_canonical(host, ignored).string();
  return real == gRoot || real.starts_with(gRoot + "/");
}

bool CountLine() {
  if (gLinesLeft == 0) return false;
  --gLinesLeft;
  return true;
}

void Seed() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(gRoot, ignored)) fs::remove_all(entry, ignored);
  fs::create_directories(gRoot + "/answ0001", ignored);
  fs::create_directories(gRoot + "/KIVO/OUT", ignored);
  for (const char* name : {"KIVO/OUT/PKT.SU1", "KIVO/OUT/PKT.MO2", "answ0001/OLD.PKT", "users.dat",
                           "a.txt", "B.BAT", "prog.exe"}) {
    std::ofstream(gRoot + "/" + name, std::ios::binary) << name;
  }
  fs::permissions(gRoot + "/prog.exe", fs::perms::owner_all, ignored);
  std::ofstream(gRoot + "/B.BAT", std::ios::binary) << "@echo %1\r\n:x\r\ngoto x\r\n";
}

void CheckOutside() {
  std::ifstream in(gOutside + "/KEEP.TXT", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  if (content != kSentinel) std::abort();
  if (!fs::is_directory(gOutside)) std::abort();
}

}  // namespace

namespace shell::detail {

int RunHostProgram(const std::string& path, std::vector<std::string>, std::vector<std::string>) {
  if (!Inside(path)) std::abort();
  ++gStarted;
  return static_cast<int>(gStarted % 3);
}

}  // namespace shell::detail

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = fuzzsupport::MakeScratchDir("sh");
  gRoot = base + "/ROOT";
  gOutside = base + "/OUTSIDE";
  fs::create_directories(gRoot);
  fs::create_directories(gOutside);
  std::ofstream(gOutside + "/KEEP.TXT", std::ios::binary) << kSentinel;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    setenv((std::string("VDOS_DRIVE_") + drive).c_str(), gRoot.c_str(), 1);
  }
  setenv("PATH", "", 1);
  unsetenv("COMSPEC");
  if (chdir(gRoot.c_str()) != 0) std::abort();
  // What the interpreter prints goes nowhere; the fuzzer reports on standard error.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(devNull, 0);
  dup2(devNull, 1);
  close(devNull);
  platform::dos::Reset();
  shell::seams::SetBatchLineStep(CountLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (chdir(gRoot.c_str()) != 0) std::abort();
  Seed();
  platform::dos::Reset();
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  shell::Session session;
  session.env = platform::dos::Environment();
  gLinesLeft = kLineBudget;
  const int in = platform::dos::HostFdOf(platform::kStdIn);
  const int out = platform::dos::HostFdOf(platform::kStdOut);
  if ((data[0] & 1) == 0) {
    shell::RunLine(session, text);
  } else {
    std::ofstream(gRoot + "/FUZZ.BAT", std::ios::binary) << text;
    shell::RunLine(session, "fuzz.bat one two");
  }
  if (platform::dos::HostFdOf(platform::kStdIn) != in ||
      platform::dos::HostFdOf(platform::kStdOut) != out) {
    std::abort();  // a redirection was left in place
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr || !Inside(cwd)) std::abort();
  CheckOutside();
  return 0;
}
