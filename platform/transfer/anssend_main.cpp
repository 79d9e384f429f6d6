// anssend: the transfer program answer.cfg names for the caller's download. It runs in
// the door directory with the caller's line as standard input and output
// ("anssend /Z <COM1 >COM1"), reads answer.bew, finds each listed packet through the
// DOS view, and sends them with lrzsz's sz. The result is 0 only when the receiver took
// every listed packet, so the door deletes nothing that did not arrive.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/dos/dos.h"
#include "platform/transfer/send_report.h"

extern char** environ;

namespace {

// The one exit code for every failure, from a missing switch to a packet the receiver did not
// take.
constexpr int kNotSent = 1;

constexpr const char* kUsage =
    "usage: anssend /X | /Y | /Z\n"
    "Sends the packets that answer.bew (in the current directory) lists, with lrzsz's sz\n"
    "in Xmodem (one packet only), Ymodem or Zmodem, over standard input and output:\n"
    "answer.cfg lines 3-5: anssend /X <COM*P >COM*P (and /Y, /Z). Exit code 0 only\n"
    "when the receiver took every packet.\n";

// The first argument that is a protocol switch wins; others are passed over, and protocol stays
// untouched when false is returned.
bool ProtocolOf(const std::vector<std::string>& args, transfer::Protocol& protocol) {
  for (const std::string& a : args) {
    if (a.size() != 2 || (a[0] != '/' && a[0] != '-')) continue;
    switch (a[1]) {
      case 'X':
      case 'x':
        protocol = transfer::Protocol::kXmodem;
        return true;
      case 'Y':
      case 'y':
        protocol = transfer::Protocol::kYmodem;
        return true;
      case 'Z':
      case 'z':
        protocol = transfer::Protocol::kZmodem;
        return true;
      default:
        break;
    }
  }
  return false;
}

bool ReadList(std::vector<std::string>& lines) {
  platform::DosHandle handle = 0;
  if (platform::dos::Open("answer.bew", platform::openmode::kRead, handle) != platform::kDosOk) {
    return false;
  }
  std::string text;
  char buffer[4096];
  uint32_t got = 0;
  while (platform::dos::Read(handle, buffer, sizeof buffer, got) == platform::kDosOk && got > 0)
    text.append(buffer, got);
  platform::dos::Close(handle);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // A CR LF pair ends a line at the CR and then yields an empty line at the LF, which is dropped
    // here along with blank lines. "A\r\nB" gives "A" and "B".
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// The host file of a listed packet: a regular file the DOS view lists by that name.
bool PacketFile(const std::string& line, std::string& host) {
  // This check comes first because it refuses "*" and "?": the search below then looks for one
  // name and not for a pattern.
  if (!transfer::IsPacketLine(line)) return false;
  platform::DosFindData found;
  if (platform::dos::FindFirst(line, platform::attr::kArchive | platform::attr::kReadOnly, found) !=
      platform::kDosOk) {
    return false;
  }
  if (platform::dos::HostPath(line, host) != platform::kDosOk) return false;
  struct stat st {};
  // The host path is checked as well, since sz opens the host file itself and must be given a
  // regular file.
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs sz on the caller's line (standard input and output) and gathers its report.
bool RunSz(const std::vector<std::string>& args, std::string& report, int& status) {
  int pipeFds[2];
  // Close-on-exec keeps both original pipe ends out of sz; it holds only the copy that dup2 places
  // on descriptor 2, which does not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard error goes into the pipe. Standard input and output are inherited unchanged,
  // because the transfer itself runs over them.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Existing settings are removed before LC_ALL=C is added, so that the list holds no second
    // LC_ALL that could be found first.
    if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0)
      env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C");  // the report is read in sz's own words
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not grow or change between here and
  // the spawn. The same holds for words and argv.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "sz", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading: while it stays open, read would never
  // report the end of the pipe and the loop below would hang after sz exits.
  close(pipeFds[1]);
  if (error != 0) {
    close(pipeFds[0]);
    platform::Tell(std::string("cannot start sz (lrzsz): ") + std::strerror(error));
    return false;
  }
  char buffer[4096];
  // The report is drained before waiting for the child. In the other order sz could block on a
  // full pipe while this process waits for it to exit.
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  // A signal may interrupt the wait, so it is repeated until the child is reaped and status is
  // filled in.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "anssend", kUsage);
  platform::InitProcess(argc, argv);
  platform::CallerIsOnStandardStreams();
  transfer::Protocol protocol = transfer::Protocol::kZmodem;
  if (!ProtocolOf(platform::Arguments(), protocol)) {
    platform::Tell("no protocol given: anssend /X, /Y or /Z");
    platform::EndProcess(kNotSent);
  }
  std::vector<std::string> lines;
  if (!ReadList(lines)) {
    platform::Tell("answer.bew cannot be read in the current directory");
    platform::EndProcess(kNotSent);
  }
  std::vector<std::string> paths;
  // A line that names no usable packet does not stop the others from being sent, but it clears
  // this flag and so rules out exit code 0.
  bool allListed = true;
  for (const std::string& line : lines) {
    std::string host;
    if (PacketFile(line, host)) {
      paths.push_back(host);
    } else {
      platform::Tell("not sent, no packet of a mailbox: " + line);
      allListed = false;
    }
  }
  if (paths.empty()) {
    platform::Tell("answer.bew lists no packet to send");
    platform::EndProcess(kNotSent);
  }
  // The count is of usable packets, not of lines: two lines of which one was refused above still
  // leave a single file that Xmodem can carry.
  if (protocol == transfer::Protocol::kXmodem && paths.size() > 1) {
    platform::Tell("Xmodem carries one file per transfer and " + std::to_string(paths.size()) +
                   " packets are listed: nothing sent (choose Ymodem or Zmodem)");
    platform::EndProcess(kNotSent);
  }
  // The caller's end may hang up in the middle: a write error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  std::string report;
  int status = 0;
  // The ignored SIGPIPE is inherited by sz across the spawn, so sz too starts out seeing a write
  // error on a lost line.
  if (!RunSz(transfer::SzArguments(protocol, paths), report, status)) {
    platform::EndProcess(kNotSent);
  }
  // Entry i belongs to paths[i], because SzArguments hands the files to sz in this same order.
  const std::vector<bool> delivered = transfer::DeliveredFiles(report, paths.size());
  std::size_t received = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (delivered[i]) {
      ++received;
    } else {
      platform::Tell("not received: " + paths[i]);
    }
  }
  const bool szOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!szOk) {
    platform::Tell(WIFSIGNALED(status) ? "sz ended by signal " + std::to_string(WTERMSIG(status))
                                       : "sz ended with " + std::to_string(WEXITSTATUS(status)));
  }
  // All three conditions are needed. With two lines listed, one refused and the other delivered,
  // sz ends with 0 and received equals paths.size(), yet the result is 1 because allListed is
  // false.
  platform::EndProcess(szOk && allListed && received == paths.size() ? 0 : kNotSent);
}
