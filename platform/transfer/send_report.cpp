/*
 * Turns the helper's switches into a request and sz's arguments, and works out from two byte
 * streams which files arrived. Feed cuts sz's standard error into lines for ReadLine, while
 * FeedReceiver watches the other direction for a header that turns a file down. The two streams
 * meet only in Delivered, so they may be fed in any interleaving. Files are known by their index
 * in the path list, which therefore has to be the same list, in the same order, as the one given
 * to SzArguments.
 */
#include "platform/transfer/send_report.h"

#include <optional>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/line/frame_filter.h"

namespace transfer {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// sz's lines are short; a line longer than this is no line of its report.
constexpr std::size_t kLongestLine = 4096;

constexpr char kZpad = '*';
constexpr int kZskip = 5;
constexpr int kZferr = 12;
// Longer than any header (four pads, ZDLE, the letter and a binary body with every byte
// escaped), so a whole one is still in the tail when its last byte comes.
constexpr std::size_t kReceiverTail = 32;

}  // namespace

// The request's default protocol cannot show whether a switch was seen, so protocolGiven does: "/X
// /x" passes, "/X /Y" is refused. On a refusal request may already hold the first protocol.
std::string ReadRequest(const std::vector<std::string>& args, Request& request) {
  bool protocolGiven = false;
  bool escape = false;
  for (const std::string& a : args) {
    if (a.size() != 2 || (a[0] != '/' && a[0] != '-')) continue;
    Protocol protocol = Protocol::kZmodem;
    switch (a[1]) {
      case 'X':
      case 'x':
        protocol = Protocol::kXmodem;
        break;
      case 'Y':
      case 'y':
        protocol = Protocol::kYmodem;
        break;
      case 'Z':
      case 'z':
        protocol = Protocol::kZmodem;
        break;
      case 'E':
      case 'e':
        escape = true;
        // Continues the loop over the words, past the protocol check below, so /E never counts as
        // a protocol.
        continue;
      default:
        continue;
    }
    if (protocolGiven && protocol != request.protocol) {
      return "more than one protocol given: anssend /X, /Y or /Z, nothing sent";
    }
    protocolGiven = true;
    request.protocol = protocol;
  }
  if (!protocolGiven) return "no protocol given: anssend /X, /Y or /Z";
  // Checked after the loop because /E may stand before the protocol switch.
  if (escape && request.protocol != Protocol::kZmodem) {
    return "/E (escape control characters) needs Zmodem: sz escapes them only there; "
           "nothing sent (use anssend /Z /E)";
  }
  request.escape = escape;
  return {};
}

bool IsPacketLine(std::string_view line) {
  constexpr std::string_view kPrefix = "ANSW";
  // Ten characters are "ANSW", four digits, the backslash and at least one of the name, so the
  // indexing here and name.front() below stay in range.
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

bool QuietSz(const Request& request) {
  return request.protocol == Protocol::kZmodem;
}

SendReport::SendReport(std::vector<std::string> paths, bool quiet)
    : paths_(std::move(paths)), quiet_(quiet) {
  // Quiet sz names only exceptions, so there every file starts as delivered; otherwise each must
  // earn it.
  state_.delivered.assign(paths_.size(), quiet);
  state_.namedSkipped.assign(paths_.size(), false);
}

void SendReport::FeedReceiver(std::string_view bytes) {
  for (const char byte : bytes) {
    if (receiverRefused_) return;
    if (receiverTail_.size() == kReceiverTail) receiverTail_.erase(0, 1);
    receiverTail_.push_back(byte);
    const std::string_view tail = receiverTail_;
    // A header may start at any pad still in the tail, so each is tried again whenever a byte
    // comes.
    for (std::size_t at = tail.find(kZpad); at != std::string_view::npos;
         at = tail.find(kZpad, at + 1)) {
      const std::optional<int> type = platform::frame_filter::HeaderType(tail.substr(at));
      if (type == kZskip || type == kZferr) receiverRefused_ = true;
    }
  }
}

// Works on the state passed in, not on state_, so that Delivered can try an unfinished line on a
// copy.
void SendReport::ReadLine(std::string_view line, State& state) const {
  if (quiet_) {
    constexpr std::string_view kSkipped = "skipped: ";
    const std::size_t at = line.find(kSkipped);
    if (at == std::string_view::npos) return;
    const std::string_view path = line.substr(at + kSkipped.size());
    bool named = false;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (paths_[i] == path) {
        state.namedSkipped[i] = true;
        named = true;
      }
    }
    // A skip of a file not recognised: none is taken as delivered.
    if (!named) state.namedSkipped.assign(paths_.size(), true);
    return;
  }
  // "Sending: NAME" (Y- and Zmodem), "Sending NAME, N blocks: ..." (Xmodem).
  if (line.starts_with("Sending")) {
    ++state.current;
    state.skipped = false;
    return;
  }
  // current counts from 1: this drops lines before the first "Sending" and those of more files
  // than paths, and keeps current - 1 a valid index.
  if (state.current == 0 || state.current > state.delivered.size()) return;
  if (line.find("skipped:") != std::string_view::npos) {
    state.skipped = true;
    state.delivered[state.current - 1] = false;
    return;
  }
  constexpr std::string_view kSent = "Bytes Sent:";
  const std::size_t sent = line.find(kSent);
  if (sent == std::string_view::npos || state.skipped) return;
  // "Bytes Sent: 1024/16777216 BPS:..." is progress; the file's last line has the total.
  const std::string_view figures = line.substr(sent + kSent.size());
  // Only the part before "BPS" is searched: " 1024/16777216 " has a slash and is progress, "
  // 16777216 " has none and is the total.
  if (figures.substr(0, figures.find("BPS")).find('/') != std::string_view::npos) return;
  state.delivered[state.current - 1] = true;
}

void SendReport::Feed(std::string_view bytes) {
  // sz rewrites its progress line with CR: every CR or LF ends a line of the report.
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view piece = bytes.substr(0, end);
    // The excess of an overlong line is dropped, but its end is still looked for, so the next line
    // starts clean.
    if (partial_.size() < kLongestLine) {
      partial_.append(piece.substr(0, kLongestLine - partial_.size()));
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    // CR LF yields an empty second line, which matches nothing in ReadLine.
    ReadLine(partial_, state_);
    partial_.clear();
  }
}

std::vector<bool> SendReport::Delivered() const {
  State last = state_;
  if (!partial_.empty()) ReadLine(partial_, last);
  if (quiet_ && receiverRefused_) {
    for (std::size_t i = 0; i < last.delivered.size(); ++i)
      if (last.namedSkipped[i]) last.delivered[i] = false;
  }
  return last.delivered;
}

std::vector<bool> DeliveredFiles(std::string_view report, const std::vector<std::string>& paths,
                                 bool quiet, std::string_view receiver) {
  SendReport reader(paths, quiet);
  reader.Feed(report);
  reader.FeedReceiver(receiver);
  return reader.Delivered();
}

std::vector<std::string> SzArguments(const Request& request,
                                     const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"sz", "-b"};
  // Has to agree with the quiet flag given to SendReport, which reads the two forms of report by
  // different rules.
  if (QuietSz(request)) args.emplace_back("-q");
  if (request.escape) args.emplace_back("-e");
  if (request.protocol == Protocol::kXmodem) args.emplace_back("--xmodem");
  if (request.protocol == Protocol::kYmodem) args.emplace_back("--ymodem");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace transfer
