// The runtime directory rule, the rights check and the message forms shared by the door's
// published console and the watch command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "platform/console/watch_protocol.h"

namespace platform::console::watch {

// Holds the rules and byte forms on which the two ends of a node's socket must agree.
// ChooseDirectory is the bare rule; DefaultDirectory feeds it the environment and the host's
// state, and SearchDirectories runs it for both outcomes. The frame and status encoders each have
// a decoder that checks the type byte and the exact shape, so a change of layout has to be made on
// both sides. Status text is treated twice: Clean protects the separators when it is sent,
// Printable the terminal when StatusLine shows it.
std::string ChooseDirectory(uid_t uid, bool runUserDirOk, std::string_view override) {
  if (!override.empty()) return std::string(override);
  if (runUserDirOk) return "/run/user/" + std::to_string(uid) + "/ansdoor";
  return "/tmp/ansdoor-" + std::to_string(uid);
}

std::string DefaultDirectory() {
  const char* setting = std::getenv("VDOS_WATCHDIR");
  const uid_t uid = getuid();
  const std::string runUser = "/run/user/" + std::to_string(uid);
  struct stat st {};
  // Only the user's own runtime directory: a directory of that name someone else made
  // is not one.
  const bool runUserOk =
      lstat(runUser.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
  // A string_view cannot be made from a null pointer, so an unset variable goes in as the empty
  // override, which the rule passes over.
  return ChooseDirectory(uid, runUserOk, setting ? setting : "");
}

std::vector<std::string> SearchDirectories() {
  const char* setting = std::getenv("VDOS_WATCHDIR");
  if (setting && *setting) return {setting};
  const uid_t uid = getuid();
  std::vector<std::string> directories = {DefaultDirectory()};
  // One of the two results equals the entry already there and is skipped. For uid 1000 with its
  // runtime directory present the list is /run/user/1000/ansdoor, then /tmp/ansdoor-1000.
  for (const bool runUser : {true, false}) {
    const std::string other = ChooseDirectory(uid, runUser, "");
    if (other != directories.front()) directories.push_back(other);
  }
  return directories;
}

std::optional<std::string> SocketPath(const std::string& directory, int node) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "node" + std::to_string(node) + ".sock";
  // The added one is the terminating NUL: a path of 107 characters fits, one of 108 does not.
  if (path.size() + 1 > kSocketPathMax) return std::nullopt;
  return path;
}

std::optional<int> NodeOfEntry(std::string_view name) {
  if (!name.starts_with("node") || !name.ends_with(".sock")) return std::nullopt;
  // Nine is "node" plus ".sock". The two cannot overlap, so a name that passed the test above has
  // at least nine characters and the subtraction does not wrap; "node12.sock" has 11 and leaves
  // two digits.
  const std::string_view digits = name.substr(4, name.size() - 9);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int node = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), node);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return node;
}

// Without a watch group only the door's user and root pass. With one, it counts both as the peer's
// primary group and as a supplementary one.
bool PeerAllowed(const PeerFacts& peer, uid_t doorUid, std::optional<gid_t> watchGroup) {
  if (peer.uid == doorUid || peer.uid == 0) return true;
  if (!watchGroup) return false;
  return peer.gid == *watchGroup ||
         std::find(peer.groups.begin(), peer.groups.end(), *watchGroup) != peer.groups.end();
}

std::string EncodeFrame(const Frame& frame) {
  // One type byte, two bytes for each cell and three for the cursor: 2000 cells make 4004 bytes.
  std::string message(1 + frame.cells.size() * 2 + 3, '\0');
  message[0] = kFrame;
  for (size_t i = 0; i < frame.cells.size(); ++i) {
    message[1 + i * 2] = static_cast<char>(frame.cells[i].character);
    message[2 + i * 2] = static_cast<char>(frame.cells[i].attribute);
  }
  const size_t tail = 1 + frame.cells.size() * 2;
  message[tail] = static_cast<char>(frame.cursorColumn);
  message[tail + 1] = static_cast<char>(frame.cursorRow);
  message[tail + 2] = frame.cursorVisible ? 1 : 0;
  return message;
}

bool DecodeFrame(std::string_view message, Frame& frame) {
  const size_t tail = 1 + frame.cells.size() * 2;
  // The length is compared first, so an empty message fails before message[0] is read and the
  // indexing below stays in range.
  if (message.size() != tail + 3 || message[0] != kFrame) return false;
  for (size_t i = 0; i < frame.cells.size(); ++i) {
    frame.cells[i].character = static_cast<uint8_t>(message[1 + i * 2]);
    frame.cells[i].attribute = static_cast<uint8_t>(message[2 + i * 2]);
  }
  // A cursor off the screen is kept on it: the renderer draws only what fits.
  frame.cursorColumn =
      static_cast<uint8_t>(std::clamp<int>(static_cast<uint8_t>(message[tail]), 1, kColumns));
  // The byte is made unsigned before the clamp; as a signed char, 200 would be negative and land
  // on the first row instead of the last.
  frame.cursorRow =
      static_cast<uint8_t>(std::clamp<int>(static_cast<uint8_t>(message[tail + 1]), 1, kRows));
  frame.cursorVisible = message[tail + 2] != 0;
  return true;
}

namespace {

// A tab inside a name would add a field, and DecodeStatus refuses a message that does not have
// exactly seven.
std::string Clean(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Empty fields are kept, so "a\t\tb" gives three and an empty text gives one. The views point into
// text and must not outlive it.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// True only when the whole text is a number that fits T; "12x", an empty text and a value out of
// range all fail.
template <typename T>
bool Number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string EncodeStatus(const NodeStatus& s) {
  return std::string(1, kStatus) + std::to_string(s.node) + '\t' + Clean(s.caller) + '\t' +
         std::to_string(s.minutesLeft) + '\t' + Clean(s.activity) + '\t' + std::to_string(s.since) +
         '\t' + std::to_string(s.watchers) + '\t' + (s.keysHeld ? '1' : '0');
}

bool DecodeStatus(std::string_view message, NodeStatus& s) {
  if (message.empty() || message[0] != kStatus) return false;
  const std::vector<std::string_view> f = Fields(message.substr(1));
  if (f.size() != 7) return false;
  s.caller = std::string(f[1]);
  s.activity = std::string(f[3]);
  s.keysHeld = f[6] == "1";
  // The first bad number stops the chain, so after false s may be partly filled and should not be
  // used.
  return Number(f[0], s.node) && Number(f[2], s.minutesLeft) && Number(f[4], s.since) &&
         Number(f[5], s.watchers);
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Compared as unsigned, since bytes from 0x80 up would be negative in a signed char and all
    // turn into '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

std::string StatusLine(const NodeStatus& s) {
  const time_t since = static_cast<time_t>(s.since);
  struct tm local {};
  localtime_r(&since, &local);
  char when[32] = {};
  std::strftime(when, sizeof when, "%H:%M:%S", &local);
  std::string line = "node " + std::to_string(s.node) + ": " +
                     (s.caller.empty() ? std::string("(no caller yet)") : Printable(s.caller)) +
                     ", " + std::to_string(s.minutesLeft) + " min left, " + Printable(s.activity) +
                     " since " + when;
  // For example " (2 watchers, keys held)" or " (1 watcher)"; with no watchers nothing is added,
  // whatever keysHeld says.
  if (s.watchers > 0) {
    line += " (" + std::to_string(s.watchers) + (s.watchers == 1 ? " watcher" : " watchers") +
            (s.keysHeld ? ", keys held)" : ")");
  }
  return line;
}

}  // namespace platform::console::watch
