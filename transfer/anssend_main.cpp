// anssend: the transfer program answer.cfg names for the caller's download. It runs in
// the door directory with the caller's line as standard input and output
// ("anssend /Z <COM1 >COM1"), reads answer.bew, finds each listed packet through the
// DOS view, and sends them with lrzsz's sz. The result is 0 only when the receiver took
// every listed packet, so the door deletes nothing that did not arrive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/base/usage.h"
#include "platform/dos/dos.h"
#include "platform/transfer/send_report.h"
#include "platform/transfer/sz_send.h"

namespace {

// Every failure ends with this one code, whether nothing was sent or only some of the packets
// arrived.
constexpr int kNotSent = 1;

constexpr const char* kUsage =
    "usage: anssend /X | /Y | /Z [/E]\n"
    "Sends the packets answer.bew (in the current directory) lists with lrzsz's sz\n"
    "over standard input and output, the caller's line: answer.cfg lines 3-5,\n"
    "anssend /X <COM*P >COM*P (and /Y, /Z). Exit code 0 only when the receiver took\n"
    "every packet.\n"
    "  /X  Xmodem (one packet only)\n"
    "  /Y  Ymodem\n"
    "  /Z  Zmodem\n"
    "  /E  with /Z: every control character escaped (sz -e), for a BBS that turns LF\n"
    "      into CR LF on the way to the caller\n"
    "See anssend(1).\n";

// Reads the whole file into memory before splitting it, so a line may cross two reads. False means
// only that the open failed: an empty file returns true with no lines, and main then reports that
// no packet is listed.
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
    // CR, LF and CR LF all work, because empty pieces are dropped. With "a\r\nb" the first end is
    // 1 and start becomes 2; there the LF gives end 2, nothing is added, and "b" follows from 3.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "anssend", kUsage);
  platform::InitProcess(argc, argv);
  platform::CallerIsOnStandardStreams();
  transfer::Request request;
  const std::string refused = transfer::ReadRequest(platform::Arguments(), request);
  if (!refused.empty()) {
    platform::Tell(refused);
    platform::EndProcess(kNotSent);
  }
  std::vector<std::string> lines;
  if (!ReadList(lines)) {
    platform::Tell("answer.bew cannot be read in the current directory");
    platform::EndProcess(kNotSent);
  }
  std::vector<std::string> paths;
  // A refused line does not stop the other packets from going out, but it rules out result 0 at
  // the end.
  bool allListed = true;
  for (const std::string& line : lines) {
    std::string host;
    if (transfer::PacketFile(line, host)) {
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
  // Counts the accepted packets, not the lines: two lines of which one was refused still go by
  // Xmodem.
  if (request.protocol == transfer::Protocol::kXmodem && paths.size() > 1) {
    platform::Tell("Xmodem carries one file per transfer and " + std::to_string(paths.size()) +
                   " packets are listed: nothing sent (choose Ymodem or Zmodem)");
    platform::EndProcess(kNotSent);
  }
  // The report is built on the same paths that are sent, and delivered[i] below is read as the
  // answer for paths[i], so paths must not change from here on.
  transfer::SendReport report(paths, transfer::QuietSz(request));
  const transfer::SzEnd run = transfer::SendOnCallersLine(request, paths, report);
  if (!run.started) platform::EndProcess(kNotSent);
  const bool szOk = run.Succeeded();
  // A hang-up counts as a lost line only when sz did not succeed, while lineLost counts even after
  // a successful run.
  if (run.lineLost || (run.hungUp && !szOk)) {
    platform::Tell("the caller's line was lost before the transfer ended");
  }
  const std::vector<bool> delivered = report.Delivered();
  std::size_t received = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (delivered[i]) {
      ++received;
    } else {
      platform::Tell("not received: " + paths[i]);
    }
  }
  if (!szOk) {
    // A quiet sz says nothing of the files it sent before it failed.
    platform::Tell(
        (run.signal != 0 ? "sz ended by signal " + std::to_string(run.signal)
                         : "sz ended with " + std::to_string(run.exitCode)) +
        (transfer::QuietSz(request) && received > 0 ? ": no packet is taken as received" : ""));
  }
  // Each condition covers a case the others miss. With three lines listed, one refused and two
  // packets received, received equals paths.size() (2 and 2), and only allListed keeps the result
  // from being 0.
  platform::EndProcess(szOk && !run.lineLost && allListed && received == paths.size() ? 0
                                                                                      : kNotSent);
}
