// anssend's host side: the packets' host files through the DOS view, and sz on standard
// input and output with its wait status read.
#include "platform/transfer/sz_send.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/transfer/sz_line.h"

extern char** environ;

namespace transfer {
namespace {

// sz's environment: this one, with its messages in the words the report is read in.
std::vector<std::string> SzEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0)
      env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

}  // namespace

bool PacketFile(const std::string& line, std::string& host) {
  if (!IsPacketLine(line)) return false;
  platform::DosFindData found;
  if (platform::dos::FindFirst(line, platform::attr::kArchive | platform::attr::kReadOnly, found) !=
      platform::kDosOk) {
    return false;
  }
  if (platform::dos::HostPath(line, host) != platform::kDosOk) return false;
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SzEnd SendOnCallersLine(const Request& request, const std::vector<std::string>& paths,
                        SendReport& report) {
  signal(SIGPIPE, SIG_IGN);
  const SzRun run = RunOnLine(SzArguments(request, paths), SzEnvironment(), 0, 1, report);
  SzEnd end;
  end.started = run.started;
  end.lineLost = run.lineLost;
  end.hungUp = run.hungUp;
  if (!run.started) return end;
  end.exited = WIFEXITED(run.status);
  end.exitCode = end.exited ? WEXITSTATUS(run.status) : 0;
  end.signal = WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0;
  return end;
}

}  // namespace transfer
