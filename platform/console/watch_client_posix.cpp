// The watch command's side of the published console: the node's cells drawn by the same
// renderer as the local view, the terminal's keys decoded by the same decoder. What the
// watcher itself needs (Ctrl-] to detach, the question before Ctrl-Break) never reaches
// the door.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/key_decoder.h"
#include "platform/console/watch.h"
#include "platform/console/watch_protocol.h"

namespace platform::console::watch {
namespace {

// Bounds the wait for the first reply, so a door that accepts the connection but stays silent does
// not hang the command.
constexpr int kReplyWaitMs = 3000;
// How long Run lets the decoder hold unfinished input before Flush turns it into keys.
constexpr int kEscapeWaitMs = 30;
constexpr char kDetachByte = 0x1D;  // Ctrl-]
// Must hold the longest message: on a SOCK_SEQPACKET socket, recv discards what does not fit the
// buffer.
constexpr size_t kMessageMax = 8192;

void Say(const std::string& text) {
  std::fprintf(stderr, "answatch: %s\n", text.c_str());
}

// A directory the watcher trusts: no link, and nobody but its owner may put a socket in it
// (a stranger's socket could show a made-up screen and take the sysop's keys).
bool TrustedDirectory(const std::string& directory, uid_t& owner) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points to a
  // directory.
  if (lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Write permission for group or others is enough to refuse: 0755 passes, 0775 does not.
  if ((st.st_mode & 0022) != 0) {
    Say(directory + " is writable by others: not watched");
    return false;
  }
  owner = st.st_uid;
  return true;
}

// The door behind a socket runs as the directory's owner.
bool ServedByOwner(int fd, uid_t owner) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  // The kernel supplies the peer's user id, so the check does not depend on anything the node
  // says.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == owner;
}

// -1 and errno set when the node cannot be reached.
int Connect(const std::string& path) {
  // SOCK_SEQPACKET keeps message boundaries: one send arrives as one recv, which is why the
  // messages carry no length.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The terminating zero has to fit too: with Linux's 108-byte sun_path the longest path is 107
  // characters.
  if (path.size() + 1 > sizeof address.sun_path) {
    close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, and AttachNode picks its message by the errno of connect.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool SendMessage(int fd, std::string_view message) {
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a node that has gone would raise SIGPIPE and end the
    // watcher with the terminal still raw.
    const ssize_t n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// One message; empty with ok false at the end of the connection or after wait_ms.
std::string Receive(int fd, int wait_ms, bool& ok) {
  ok = false;
  struct pollfd pfd = {fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&pfd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    break;
  }
  std::string message(kMessageMax, '\0');
  const ssize_t n = recv(fd, message.data(), message.size(), 0);
  // Zero is the end of the connection; a message without any bytes would look the same.
  if (n <= 0) return {};
  message.resize(static_cast<size_t>(n));
  ok = true;
  return message;
}

}  // namespace

namespace {

// The live nodes of one directory, listed; their count.
int ListDirectory(const std::string& directory) {
  uid_t owner = 0;
  // A directory that is refused or cannot be opened counts as one without live nodes.
  DIR* dir = TrustedDirectory(directory, owner) ? opendir(directory.c_str()) : nullptr;
  if (!dir) return 0;
  std::vector<int> nodes;
  while (const dirent* entry = readdir(dir)) {
    if (const std::optional<int> node = NodeOfEntry(entry->d_name)) nodes.push_back(*node);
  }
  closedir(dir);
  // readdir promises no order; sorting the numbers puts node 2 before node 10.
  std::sort(nodes.begin(), nodes.end());
  int live = 0;
  for (int node : nodes) {
    const std::optional<std::string> path = SocketPath(directory, node);
    if (!path) continue;
    const int fd = Connect(*path);
    if (fd < 0) continue;  // a dead door's socket: the next door on that node removes it
    if (!ServedByOwner(fd, owner)) {
      close(fd);
      std::printf("node %d: not served by the directory's owner, skipped\n", node);
      continue;
    }
    bool ok = false;
    std::string reply;
    if (SendMessage(fd, std::string(1, kQuery))) reply = Receive(fd, kReplyWaitMs, ok);
    close(fd);
    NodeStatus status;
    if (ok && DecodeStatus(reply, status)) {
      std::printf("%s\n", StatusLine(status).c_str());
      // Only a decoded status counts. A node that refuses or stays silent gets its line but does
      // not make ListNodes return 0.
      ++live;
    } else if (ok && !reply.empty() && reply[0] == kRefused) {
      std::printf("node %d: %s\n", node, Printable(reply.substr(1)).c_str());
    } else {
      std::printf("node %d: does not answer\n", node);
    }
  }
  return live;
}

}  // namespace

int ListNodes(const std::vector<std::string>& directories) {
  int live = 0;
  std::string names;
  for (const std::string& directory : directories) {
    live += ListDirectory(directory);
    names += (names.empty() ? "" : " or ") + directory;
  }
  // Standard output may be buffered while standard error is not; flushing keeps the node lines
  // ahead of the message below.
  std::fflush(stdout);
  if (live == 0) Say("no nodes published in " + names);
  return live > 0 ? 0 : 1;
}

std::string DirectoryOfNode(const std::vector<std::string>& directories, int node) {
  for (const std::string& directory : directories) {
    const std::optional<std::string> path = SocketPath(directory, node);
    struct stat st {};
    // A socket file is enough here, no connection is tried. The fallback to the first directory
    // gives AttachNode a path to name in its message.
    if (path && lstat(path->c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return directory;
  }
  return directories.empty() ? std::string() : directories.front();
}

namespace {

// The terminal's modes, for the signal handlers too.
struct termios gSaved {};
volatile sig_atomic_t gRaw = 0;
volatile sig_atomic_t gResized = 0;
int gWakeWrite = -1;

// Does nothing until Run has set gRaw, and clears it on the first call, so Leave and OnEnd can
// both call this. It keeps to tcsetattr and write because it also runs inside a signal handler.
void RestoreTerminal() {
  if (!gRaw) return;
  gRaw = 0;
  tcsetattr(0, TCSANOW, &gSaved);
  ssize_t ignored = write(1, kTerminalRestore, sizeof(kTerminalRestore) - 1);
  (void)ignored;
}

void OnEnd(int sig) {
  RestoreTerminal();
  // Back to the default action, so the raised signal ends the process and its exit status still
  // names the signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnResize(int) {
  const int saved = errno;
  gResized = 1;
  // The flag alone would go unnoticed if the signal came just before poll; the byte makes that
  // poll return at once. If the pipe is full the write fails without blocking, and the bytes
  // already there do the waking.
  const char byte = 1;
  ssize_t ignored = write(gWakeWrite, &byte, 1);
  (void)ignored;
  errno = saved;
}

TerminalSize QuerySize() {
  struct winsize ws {};
  // A terminal that reports 0 columns or rows is taken as the default 80 x 25.
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {};
}

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One attached session. Run waits on the terminal, the door's socket and the wake-up pipe, and
// hands input to FromTerminal and FromDoor; both return -1 to go on, or an exit code once Leave
// has given the terminal back. Drawing rests on last_ and initialised_: while initialised_ is true
// the terminal shows last_ and only differences are sent, so code that writes over the cells must
// clear it. AttachNode fills gSaved before Run and closes the socket after it.
class Watcher {
 public:
  Watcher(int fd, int node) : fd_(fd), node_(node) {}

  int Run(std::string_view role) {
    // Only stores the banner: the size is not known yet and the screen not cleared, so the first
    // Draw writes it.
    TakeRole(role, true);
    int wake[2] = {-1, -1};
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    // Set before the SIGWINCH handler is installed, since that handler writes to it.
    gWakeWrite = wake[1];
    struct termios raw = gSaved;
    // Raw mode also turns signal keys off, so Ctrl-C arrives as a byte and can lead to the
    // question in Keys.
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) signal(sig, OnEnd);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    tcsetattr(0, TCSANOW, &raw);
    gRaw = 1;
    size_ = QuerySize();
    for (;;) {
      struct pollfd fds[3] = {{0, POLLIN, 0}, {fd_, POLLIN, 0}, {wake[0], POLLIN, 0}};
      // Without a timeout unless the decoder holds unfinished input; then 30 ms of silence settles
      // it.
      const int ready = poll(fds, 3, decoder_.Pending() ? kEscapeWaitMs : -1);
      if (ready < 0 && errno != EINTR) return Leave("poll failed", 1);
      if (ready == 0 && decoder_.Pending()) {
        std::vector<DecodedKey> keys;
        decoder_.Flush(keys);
        if (const int code = Keys(keys); code >= 0) return code;
      }
      if (ready <= 0) continue;
      // Drained before gResized is tested: a resize after the drain leaves a new byte for the next
      // poll. The other way round, the drain could swallow the byte of a resize that the test had
      // just missed.
      if (fds[2].revents & POLLIN) {
        char sink[64];
        while (read(wake[0], sink, sizeof sink) > 0) {
        }
      }
      if (gResized) {
        gResized = 0;
        const TerminalSize size = QuerySize();
        if (!(size == size_)) {
          size_ = size;
          // The kept frame is drawn in full at the new size, without asking the door for it again.
          initialised_ = false;
          if (haveFrame_) Draw(last_);
        }
      }
      // Hang-up and error go the same way as data: the read then fails or returns nothing, and
      // that leads to Leave.
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (const int code = FromDoor(); code >= 0) return code;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (const int code = FromTerminal(); code >= 0) return code;
      }
    }
  }

 private:
  // -1: go on; else the exit code.
  int FromDoor() {
    bool ok = false;
    // No wait, as poll has just reported the socket. One message is taken per round; any further
    // ones make the next poll return at once.
    const std::string message = Receive(fd_, 0, ok);
    if (!ok) return Leave("node " + std::to_string(node_) + " went away", 1);
    if (message.empty()) return -1;
    switch (message[0]) {
      case kFrame: {
        Frame frame;
        // A frame that does not decode is dropped and the last one stays on the screen.
        if (DecodeFrame(message, frame)) Draw(frame);
        break;
      }
      case kRole:
        TakeRole(message, false);
        break;
      case kTransfer:
        transfer_ = message.size() > 1 && message[1] == '1';
        Note(transfer_ ? "a transfer runs: the door is swapped out (its last screen)" : Banner());
        break;
      case kBell:
        WriteAll("\a");
        break;
      case kEnd:
        return Leave("node " + std::to_string(node_) + " ended", 0);
      default:
        break;
    }
    return -1;
  }

  int FromTerminal() {
    char buffer[512];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
    if (n <= 0) return Leave("the terminal closed", 0);
    std::string_view bytes(buffer, static_cast<size_t>(n));
    // The whole read is the answer: its first byte decides and the rest is dropped, so nothing
    // typed at the question reaches the door as a key. Anything but y or Y means no.
    if (confirming_) {
      confirming_ = false;
      // With a spare row the question stood below the frame and the cells are still right.
      // Otherwise it covered the bottom row, so a full redraw is forced even if a frame drawn
      // meanwhile set the flag again.
      initialised_ = initialised_ && size_.rows > kRows;
      if (bytes[0] == 'y' || bytes[0] == 'Y') {
        SendMessage(fd_, std::string(1, kBreak));
        Note("Ctrl-Break sent: the call ends");
      } else {
        Note("the call goes on; " + Banner());
      }
      if (!initialised_ && haveFrame_) Draw(last_);
      return -1;
    }
    // Keys typed before Ctrl-] are still sent and what follows it is dropped: "ab", Ctrl-], "c"
    // sends a and b, then detaches. Without a Ctrl-], find gives npos and substr takes everything.
    const size_t detach = bytes.find(kDetachByte);
    std::vector<DecodedKey> keys;
    decoder_.Feed(bytes.substr(0, detach), keys);
    if (const int code = Keys(keys); code >= 0) return code;
    if (detach != std::string_view::npos) return Detach();
    return -1;
  }

  int Keys(const std::vector<DecodedKey>& keys) {
    for (const DecodedKey& key : keys) {
      // keys_ is what the door granted, so this also holds when keys were asked for. One note
      // answers the whole batch.
      if (!keys_) {
        Note("read-only: your keys are not sent; Ctrl-] detaches");
        return -1;
      }
      if (key.kind == KeyKind::kBreak) {
        // Keys before the break have been sent, those after it in the same batch are dropped. The
        // break itself goes out only from FromTerminal, after a yes.
        confirming_ = true;
        Ask("End this call with Ctrl-Break (exit code 255)? y/n");
        return -1;
      }
      std::string message(3, '\0');
      message[0] = kKey;
      message[1] = static_cast<char>(key.kind);
      message[2] = static_cast<char>(key.code);
      if (!SendMessage(fd_, message))
        return Leave("node " + std::to_string(node_) + " went away", 1);
    }
    return -1;
  }

  std::string Banner() const {
    std::string text = "node " + std::to_string(node_) + ": ";
    text += keys_ ? "your keys go to the door" : "read-only (" + roleText_ + ")";
    text += "; Ctrl-] detaches";
    if (keys_) text += ", Ctrl-C ends the call (asks first)";
    return text;
  }

  void TakeRole(std::string_view message, bool first) {
    // The byte after the message type is '1' when keys are accepted; the rest is text for the
    // sysop. The door can send a new role at any time, which changes keys_ in mid-session.
    keys_ = message.size() > 1 && message[1] == '1';
    roleText_ = Printable(message.size() > 2 ? message.substr(2) : "");
    if (first) {
      note_ = Banner();
    } else {
      Note((roleText_.empty() ? std::string() : roleText_ + "; ") + Banner());
    }
  }

  TerminalSize FrameSize() const { return {size_.columns, std::min(size_.rows, kRows)}; }

  std::string NoteBytes() const {
    // From 26 rows up, row 26 carries the note. It is cut to the width because with line wrap off
    // the excess would pile up in the last column. The cursor then returns to where last_ has it,
    // as the next RenderFrame assumes.
    if (size_.rows > kRows) {
      std::string text = note_.substr(0, static_cast<size_t>(size_.columns));
      return "\x1b[0m\x1b[" + std::to_string(kRows + 1) + ";1H\x1b[2K" + text + "\x1b[" +
             std::to_string(last_.cursorRow) + ";" + std::to_string(last_.cursorColumn) + "H";
    }
    // No row to spare: the window's title carries it.
    return "\x1b]2;answatch: " + note_ + "\a";
  }

  void Draw(const Frame& frame) {
    const bool full = !initialised_;
    std::string out = RenderFrame(initialised_, last_, frame, FrameSize());
    // Must come before NoteBytes, which puts the cursor where last_ says.
    last_ = frame;
    haveFrame_ = true;
    initialised_ = true;
    // A full draw clears the whole screen, the note's row included.
    if (full) out += NoteBytes();
    WriteAll(out);
  }

  void Note(const std::string& text) {
    note_ = text;
    // Before the first frame a note for row 26 is only stored, and the first Draw writes it. A
    // title touches no cells and can go out at once.
    if (haveFrame_ || size_.rows <= kRows) WriteAll(NoteBytes());
  }

  // A question over the bottom row when there is no row to spare; the row is drawn again after.
  void Ask(const std::string& text) {
    if (size_.rows > kRows) return Note(text);
    WriteAll("\x1b[0m\x1b[" + std::to_string(std::min(size_.rows, kRows)) + ";1H\x1b[7m\x1b[2K" +
             text.substr(0, static_cast<size_t>(size_.columns)) + "\x1b[0m");
    // The bottom row no longer matches last_, so the next Draw must send everything.
    initialised_ = false;
  }

  int Detach() { return Leave("detached from node " + std::to_string(node_), 0); }

  // Gives the terminal back, then reports. The cursor first goes below the frame, or scrolls the
  // screen up a line when there is no row to spare, so the text does not cover the last screen.
  // The modes return before printf so that its newline also goes back to column 1.
  int Leave(const std::string& text, int code) {
    std::string out = kTerminalRestore;
    if (size_.rows > kRows) {
      out += "\x1b[" + std::to_string(kRows + 1) + ";1H\x1b[2K";
    } else {
      out += "\x1b[" + std::to_string(size_.rows) + ";1H\r\n";
    }
    WriteAll(out);
    RestoreTerminal();
    std::printf("[%s]\n", text.c_str());
    std::fflush(stdout);
    return code;
  }

  int fd_;
  int node_;
  KeyDecoder decoder_;
  TerminalSize size_;
  Frame last_;
  // Until the door has sent a frame, last_ is only blank defaults and is not drawn.
  bool haveFrame_ = false;
  bool initialised_ = false;
  bool keys_ = false;
  bool transfer_ = false;
  // The next read from the terminal answers the question instead of going to the decoder.
  bool confirming_ = false;
  std::string roleText_;
  std::string note_;
};

}  // namespace

int AttachNode(const AttachOptions& options) {
  const std::optional<std::string> path = SocketPath(options.directory, options.node);
  if (!path) {
    Say("the socket path in " + options.directory + " is too long");
    return 1;
  }
  // Also fills gSaved, from which Run derives raw mode and to which RestoreTerminal returns.
  if (!isatty(0) || !isatty(1) || tcgetattr(0, &gSaved) != 0) {
    Say("attaching needs a terminal on standard input and output");
    return 1;
  }
  uid_t owner = 0;
  if (!TrustedDirectory(options.directory, owner)) {
    Say("node " + std::to_string(options.node) + " is not running (no directory " +
        options.directory + ")");
    return 1;
  }
  const int fd = Connect(*path);
  // Checked before anything is sent, so a socket served by another user gets neither the request
  // nor a key.
  if (fd >= 0 && !ServedByOwner(fd, owner)) {
    close(fd);
    Say(*path + " is not served by the owner of " + options.directory + ": not attached");
    return 1;
  }
  if (fd < 0) {
    // ENOENT: no socket file. ECONNREFUSED: the file is there but nobody listens on it.
    if (errno == ENOENT || errno == ECONNREFUSED) {
      Say("node " + std::to_string(options.node) + " is not running (nothing published at " +
          *path + ")");
    } else {
      Say("cannot reach node " + std::to_string(options.node) + " at " + *path + ": " +
          std::strerror(errno));
    }
    return 1;
  }
  bool ok = false;
  std::string first;
  if (SendMessage(fd, std::string(1, options.readOnly ? kAttachReadOnly : kAttachKeys))) {
    first = Receive(fd, kReplyWaitMs, ok);
  }
  // The door must answer with a role before the terminal is touched; until then a failure is a
  // plain message and exit code 1.
  if (!ok || first.empty() || first[0] != kRole) {
    if (ok && !first.empty() && first[0] == kRefused) {
      Say(Printable(first.substr(1)));
    } else {
      Say("node " + std::to_string(options.node) + " does not answer");
    }
    close(fd);
    return 1;
  }
  Watcher watcher(fd, options.node);
  const int code = watcher.Run(first);
  close(fd);
  return code;
}

}  // namespace platform::console::watch
