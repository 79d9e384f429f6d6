// Platform-private: what the door and the watch command agree on. The runtime directory
// comes from the door's user id alone (a BBS trims the door's environment, sudo gives the
// sysop another one); one SOCK_SEQPACKET socket per node, one message per packet.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/terminal_view.h"

namespace platform::console::watch {

// The kernel's limit for a socket's path, with its terminating NUL.
constexpr size_t kSocketPathMax = 108;

// /run/user/<uid>/ansdoor where the user's runtime directory exists, else
// /tmp/ansdoor-<uid>; a non-empty override (--dir, VDOS_WATCHDIR) wins.
std::string ChooseDirectory(uid_t uid, bool runUserDirOk, std::string_view override);
// The directory for this process: VDOS_WATCHDIR, else the rule above for getuid().
std::string DefaultDirectory();
// Where the watch command looks without --dir: VDOS_WATCHDIR alone when set, else the
// rule's directory and then the other one of the rule (a door started before the user's
// runtime directory appeared, or after it went, published in the other).
std::vector<std::string> SearchDirectories();
// The socket of a node, or nothing when its path would not fit the kernel's limit.
std::optional<std::string> SocketPath(const std::string& directory, int node);
// The node a directory entry names ("node12.sock" -> 12), or nothing.
std::optional<int> NodeOfEntry(std::string_view name);

// Who may attach: the door's own user, root, and members of the sysop's group.
struct PeerFacts {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the peer user's supplementary groups
};
bool PeerAllowed(const PeerFacts& peer, uid_t doorUid, std::optional<gid_t> watchGroup);

// Messages. From the watcher: the first one says what it wants.
constexpr char kAttachKeys = 'A';      // attach, wanting the keys
constexpr char kAttachReadOnly = 'O';  // attach read-only
constexpr char kQuery = 'Q';           // one status line, then the door closes
constexpr char kKey = 'K';             // + kind + code (a DecodedKey)
constexpr char kBreak = 'X';           // the sysop confirmed Ctrl-Break
// From the door.
constexpr char kFrame = 'F';     // + cells (char, attribute) x 2000 + column + row + visible
constexpr char kRole = 'R';      // + '1' (keys) or '0' (read-only) + text
constexpr char kTransfer = 'T';  // + '1' running or '0' over
constexpr char kBell = 'B';
constexpr char kEnd = 'E';      // the node ended
constexpr char kStatus = 'S';   // + fields separated by tabs
constexpr char kRefused = 'N';  // + text

std::string EncodeFrame(const Frame& frame);
bool DecodeFrame(std::string_view message, Frame& frame);

struct NodeStatus {
  int node = 0;
  std::string caller;
  int minutesLeft = 0;
  std::string activity;
  int64_t since = 0;  // seconds since the epoch
  int watchers = 0;
  bool keysHeld = false;
};
std::string EncodeStatus(const NodeStatus& status);
bool DecodeStatus(std::string_view message, NodeStatus& status);
// Text from a door as a terminal may show it: control bytes (an escape sequence in a
// caller's name) become '?'.
std::string Printable(std::string_view text);
// One line as the listing shows it; since is shown in local time.
std::string StatusLine(const NodeStatus& status);

}  // namespace platform::console::watch
