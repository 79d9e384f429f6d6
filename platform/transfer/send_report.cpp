/*
 * Recognises packet names in a list, builds the command line for sz, and turns the report of sz
 * into one delivered flag per file. Reports are tied to files by order alone: the nth line
 * starting with "Sending" stands for the nth path, so the paths given to SzArguments and the count
 * given to DeliveredFiles must come from the same list.
 */
#include "platform/transfer/send_report.h"

#include "platform/dos/dos.h"

namespace transfer {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsPacketLine(std::string_view line) {
  constexpr std::string_view kPrefix = "ANSW";
  // The shortest accepted form has ten characters, such as "ANSW01AF\P", so the name taken after
  // the backslash has at least one character for front() to read.
  if (line.size() < 10 || line[8] != '\\') return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 32) : line[i];
    if (c != kPrefix[i]) return false;
  }
  for (std::size_t i = 4; i < 8; ++i)
    if (!IsHex(line[i])) return false;
  const std::string_view name = line.substr(9);
  return name.front() != '.' && name.find_first_of("*?\\/:") == std::string_view::npos &&
         platform::dos::IsValidName(name);
}

std::vector<bool> DeliveredFiles(std::string_view report, std::size_t files) {
  std::vector<bool> delivered(files, false);
  // sz rewrites its progress line with CR: every CR or LF ends a line of the report.
  std::size_t current = 0;  // files started so far
  bool skipped = false;
  while (!report.empty()) {
    const std::size_t end = report.find_first_of("\r\n");
    std::string_view line = report.substr(0, end);
    report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
    // "Sending: NAME" (Y- and Zmodem), "Sending NAME, N blocks: ..." (Xmodem).
    if (line.starts_with("Sending")) {
      ++current;
      skipped = false;
      continue;
    }
    // Text before the first start, or after more starts than files, belongs to no entry; skipping
    // it keeps current - 1 within the vector.
    if (current == 0 || current > files) continue;
    if (line.find("skipped:") != std::string_view::npos) {
      skipped = true;
      // A skip overrides a byte count on either side of it: an earlier flag is cleared, and a
      // later "Bytes Sent:" is ignored until the next file starts.
      delivered[current - 1] = false;
    } else if (line.find("Bytes Sent:") != std::string_view::npos && !skipped) {
      delivered[current - 1] = true;
    }
  }
  return delivered;
}

std::vector<std::string> SzArguments(Protocol protocol, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"sz", "-b"};
  if (protocol == Protocol::kXmodem) args.emplace_back("--xmodem");
  if (protocol == Protocol::kYmodem) args.emplace_back("--ymodem");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace transfer
