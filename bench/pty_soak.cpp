// The download soak: downloads on a pseudo-terminal line as a BBS runs the door
// (VDOS_COM1=stdio, the terminal the door's controlling terminal, the real clock), with a
// real rz, every third one started 4 s late as a terminal's auto-download starts it; the
// send program alternates between sz holding the terminal and anssend. Prints how many
// sessions changed users.dat (must be 0), how many transfers succeeded and whether every
// succeeded transfer's packets arrived byte for byte.
//   bench_pty_soak [downloads=50] [parallel=5] [skip]   ("skip": the door's own pauses pass)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/dos_temp_dir.h"
#include "support/download_session.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

constexpr Ms kSessionDeadline{60000};
constexpr int kWorkerKillSeconds = 90;
constexpr int kUsersChanged = 1, kTransferred = 2, kIntact = 4, kEndedWell = 8;

constexpr const char* kSendScript =
    "#!/bin/sh\n"
    "exec sz -b -q $(tr -d '\\r' < answer.bew | tr '\\\\' '/')\n";

// One download in a process of its own; its result as the exit code's bits.
int Session(int index, bool skipClock) {
  const bool viaAnssend = index % 2 == 1;
  const bool late = index % 3 == 2;
  testsupport::DosTempDir bin;
  testsupport::DosTempDir door;
  testsupport::DosTempDir received;
  for (const char* program : {"ansdoor", "COMMAND.COM"}) {
    fs::copy_file(fixture::BinPath(program), bin.Host(program));
    fs::permissions(bin.Host(program), fs::perms::owner_all);
  }
  const testsupport::Packets packets = testsupport::DownloadPackets();
  testsupport::LayOutDownloadDoor(door.host(), {{"John Smith", 1, 1, 'z'}}, 1, packets,
                                  viaAnssend ? "anssend /Z <COM*P >COM*P" : "zsend <COM*P >COM*P");
  fixture::DoorDir dir(door.host());
  fixture::Dorinfo info;
  info.port = "COM1";
  dir.WriteDorinfo(info);
  dir.WriteExitInfo(fixture::ExitInfo{});
  dir.WriteFile("zsend", kSendScript);
  fs::permissions(door.Host("zsend"), fs::perms::owner_all);
  const std::string usersBefore = door.Read("users.dat");

  testsupport::ScriptedCaller caller(testsupport::Link::kPseudoTerminal,
                                     testsupport::Coding::kPlain, kSessionDeadline);
  testsupport::DialOptions options;
  options.program = bin.Host("ansdoor");
  options.args = {door.dos(), "/N1"};
  options.cwd = door.host();
  options.lineOn = testsupport::DialOptions::LineOn::kTerminal;
  const std::string binDir = fs::path(fixture::BinPath("ansdoor")).parent_path().string();
  options.env = {{"VDOS_CONSOLE", "none"}, {"PATH", binDir + ":/usr/bin:/bin"}};
  if (skipClock) options.env.emplace_back("VDOS_CLOCK", "skip");
  options.unset = {"BV_DEBUG", "RASEM", "OUTBUFF", "COMSPEC", "VDOS_CLOCK"};
  caller.Dial(options);
  const testsupport::DownloadOutcome outcome =
      testsupport::DownloadThenLeave(caller, received.host(), late ? Ms(4000) : Ms(0));
  const int code = caller.WaitForExit();
  int result = 0;
  if (door.Read("users.dat") != usersBefore || !fs::is_directory(door.Host("answ0001"))) {
    result |= kUsersChanged;
  }
  if (outcome.receiver == 0 && outcome.transferShown) {
    result |= kTransferred;
    if (testsupport::PacketsDiffer(packets, received.host()).empty()) result |= kIntact;
  }
  if (outcome.stoppedAt.empty() && code == 0) result |= kEndedWell;
  std::printf(
      "%2d %-7s %-7s %-40s exit %d%s\n", index, viaAnssend ? "anssend" : "sz",
      late ? "late" : "at once",
      outcome.stoppedAt.empty() ? "ran through" : ("stopped at " + outcome.stoppedAt).c_str(), code,
      (result & kUsersChanged) ? "  USERS.DAT CHANGED" : "");
  std::fflush(stdout);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int downloads = argc > 1 ? std::atoi(argv[1]) : 50;
  const int parallel = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool skipClock = argc > 3 && std::string(argv[3]) == "skip";
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) {
    std::fprintf(stderr, "lrzsz is not installed\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::map<pid_t, std::pair<int, std::chrono::steady_clock::time_point>> running;
  int next = 0, changed = 0, transferred = 0, intact = 0, endedWell = 0, lost = 0;
  while (next < downloads || !running.empty()) {
    while (next < downloads && static_cast<int>(running.size()) < parallel) {
      const pid_t pid = fork();
      if (pid == 0) _exit(Session(next, skipClock));
      running[pid] = {next++, std::chrono::steady_clock::now()};
    }
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0 && running.count(done) != 0) {
      running.erase(done);
      if (!WIFEXITED(status)) {
        ++lost;
        continue;
      }
      const int r = WEXITSTATUS(status);
      changed += (r & kUsersChanged) != 0;
      transferred += (r & kTransferred) != 0;
      intact += (r & kIntact) != 0;
      endedWell += (r & kEndedWell) != 0;
      continue;
    }
    for (auto& [pid, started] : running) {
      if (std::chrono::steady_clock::now() - started.second >
          std::chrono::seconds(kWorkerKillSeconds)) {
        kill(pid, SIGKILL);  // its caller's destructor cannot run: counted as lost
      }
    }
    usleep(20000);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "\n%d downloads in %.0f s (%s clock): users.dat changed %d, transfers "
      "succeeded %d, packets byte for byte %d of %d, sessions ended well %d, lost %d\n",
      downloads, seconds, skipClock ? "skipping" : "real", changed, transferred, intact,
      transferred, endedWell, lost);
  return changed == 0 && intact == transferred && lost == 0 ? 0 : 1;
}
