// The door's console published on a Unix-domain socket per node. No thread: new watchers
// are taken in before each idle wait (the listening socket wakes that wait) and while a
// child runs (a child_wait hook); their keys come in with the console's own. Frames are
// sent without blocking: a watcher that cannot take one now misses it and is sent the
// current cells once it reads again, so no watcher ever holds the door.
//
// A lock file per node, held for the door's life, tells a live door from a dead one: a
// node whose lock is free has a stale socket, which the next door removes.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/child_wait.h"
#include "platform/base/diagnostics.h"
#include "platform/base/idle_sources.h"
#include "platform/base/process.h"
#include "platform/console/publish.h"
#include "platform/console/published.h"
#include "platform/console/watch_protocol.h"

namespace platform::console {
namespace {

constexpr size_t kMaxClients = 16;
constexpr long kEndWaitMs = 200;

struct Client {
  int fd = -1;
  bool attached = false;
  bool wantsKeys = false;
  bool keys = false;
  bool sent = false;  // last holds what this watcher was sent
  bool gone = false;
  bool refused = false;  // told so; closed once it hangs up (closing first would lose the word)
  Frame last;
};

struct Publisher {
  bool on = false;
  bool ended = false;
  int node = 0;
  int listenFd = -1;
  int lockFd = -1;
  std::string socketPath;
  std::string lockPath;
  StatusSource status = nullptr;
  Activity activity = Activity::kStartUp;
  Activity beforeTransfer = Activity::kStartUp;
  int64_t since = 0;
  uid_t uid = 0;
  std::optional<gid_t> group;
  std::vector<Client> clients;
  int attached = 0;
  std::vector<DecodedKey> keys;
  bool breakAsked = false;
  bool transfer = false;
  Frame transferFrame;  // the last screen before the door was swapped out
};

Publisher& Pub() {
  static Publisher publisher;
  return publisher;
}

const char* ActivityName(Activity activity) {
  switch (activity) {
    case Activity::kStartUp:
      return "start-up";
    case Activity::kMenu:
      return "menu";
    case Activity::kHelp:
      return "help";
    case Activity::kDownloadList:
      return "download list";
    case Activity::kTransfer:
      return "transfer";
    case Activity::kEnding:
      return "ending";
  }
  return "?";
}

// One packet, now or never.
bool SendNow(int fd, std::string_view message, bool& full) {
  full = false;
  for (;;) {
    const ssize_t n = send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    full = errno == EAGAIN || errno == EWOULDBLOCK;
    return full;  // a full watcher is still there; any other error means it is gone
  }
}

void Send(Client& client, std::string_view message) {
  bool full = false;
  if (!SendNow(client.fd, message, full)) client.gone = true;
}

Frame FrameNow() {
  Publisher& p = Pub();
  return p.transfer ? p.transferFrame : CurrentFrame();
}

void SendFrame(Client& client, const Frame& frame, const std::string& encoded) {
  bool full = false;
  if (!SendNow(client.fd, encoded, full)) {
    client.gone = true;
  } else if (!full) {
    client.last = frame;
    client.sent = true;
  }
}

std::optional<gid_t> GroupOf(const std::string& name) {
  if (name.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str(), &end, 10);
  if (end && *end == '\0') return static_cast<gid_t>(number);
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_gid;
  }
  return std::nullopt;
}

watch::PeerFacts PeerOf(int fd, bool wantGroups) {
  watch::PeerFacts facts;
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    facts.uid = static_cast<uid_t>(-1);  // unknown: nobody's
    facts.gid = static_cast<gid_t>(-1);
    return facts;
  }
  facts.uid = cred.uid;
  facts.gid = cred.gid;
  if (!wantGroups) return facts;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(cred.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return facts;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, cred.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, cred.gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<size_t>(std::max(count, 0)));
  facts.groups = std::move(groups);
  return facts;
}

watch::NodeStatus StatusNow() {
  Publisher& p = Pub();
  watch::NodeStatus status;
  status.node = p.node;
  if (p.status) {
    const PublishedStatus s = p.status();
    status.caller = s.caller;
    status.minutesLeft = s.minutesLeft;
  }
  status.activity = ActivityName(p.activity);
  status.since = p.since;
  status.watchers = p.attached;
  status.keysHeld =
      std::any_of(p.clients.begin(), p.clients.end(), [](const Client& c) { return c.keys; });
  return status;
}

bool KeysHeld() {
  const Publisher& p = Pub();
  return std::any_of(p.clients.begin(), p.clients.end(), [](const Client& c) { return c.keys; });
}

void Attach(Client& client, bool wantsKeys) {
  Publisher& p = Pub();
  client.attached = true;
  client.wantsKeys = wantsKeys;
  ++p.attached;
  std::string role;
  if (!wantsKeys) {
    role = std::string(1, watch::kRole) + "0as asked";
  } else if (KeysHeld()) {
    role = std::string(1, watch::kRole) + "0another sysop holds the keys";
  } else {
    client.keys = true;
    role = std::string(1, watch::kRole) + "1";
  }
  Send(client, role);
  const Frame frame = FrameNow();
  SendFrame(client, frame, watch::EncodeFrame(frame));
  if (p.transfer) Send(client, std::string(1, watch::kTransfer) + "1");
}

void Handle(Client& client, std::string_view message) {
  Publisher& p = Pub();
  if (message.empty() || client.refused) return;
  if (!client.attached) {
    switch (message[0]) {
      case watch::kQuery:
        Send(client, watch::EncodeStatus(StatusNow()));
        client.gone = true;
        return;
      case watch::kAttachKeys:
      case watch::kAttachReadOnly:
        Attach(client, message[0] == watch::kAttachKeys);
        return;
      default:
        client.gone = true;
        return;
    }
  }
  // A swapped-out door reads no keys: what the sysop types then is not kept for later.
  if (!client.keys) return;
  if (message[0] == watch::kKey && message.size() == 3 && !p.transfer) {
    const auto kind = static_cast<KeyKind>(message[1]);
    if (kind == KeyKind::kCharacter || kind == KeyKind::kExtended) {
      p.keys.push_back({kind, static_cast<uint8_t>(message[2])});
    }
  } else if (message[0] == watch::kBreak) {
    p.breakAsked = true;
  }
}

void Drop(Client& client) {
  Publisher& p = Pub();
  idle::RemoveWaitSource(client.fd);
  close(client.fd);
  client.fd = -1;
  if (client.attached) --p.attached;
}

// Closes the watchers that left; the keys pass to the first one still waiting for them.
void Sweep() {
  Publisher& p = Pub();
  bool keysFreed = false;
  for (Client& client : p.clients) {
    if (!client.gone) continue;
    keysFreed = keysFreed || client.keys;
    Drop(client);
  }
  std::erase_if(p.clients, [](const Client& c) { return c.fd < 0; });
  if (!keysFreed) return;
  for (Client& client : p.clients) {
    if (client.attached && client.wantsKeys) {
      client.keys = true;
      Send(client, std::string(1, watch::kRole) + "1the keys are yours now");
      break;
    }
  }
}

void AcceptNew() {
  Publisher& p = Pub();
  for (;;) {
    const int fd = accept4(p.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nobody else is knocking
    }
    if (p.clients.size() >= kMaxClients) {
      // Strangers that were told no and linger make room first.
      for (Client& client : p.clients) client.gone = client.gone || client.refused;
      Sweep();
    }
    if (p.clients.size() >= kMaxClients) {
      close(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    const watch::PeerFacts peer = PeerOf(fd, p.group.has_value());
    if (!watch::PeerAllowed(peer, p.uid, p.group)) {
      const std::string refusal = std::string(1, watch::kRefused) + "user " +
                                  std::to_string(peer.uid) + " may not watch node " +
                                  std::to_string(p.node);
      bool full = false;
      SendNow(fd, refusal, full);
      shutdown(fd, SHUT_WR);
      client.refused = true;
      Note("refused a watcher of user " + std::to_string(peer.uid));
    }
    p.clients.push_back(client);
    idle::AddWaitSource(fd);
  }
}

void Service() {
  Publisher& p = Pub();
  if (!p.on || p.ended) return;
  AcceptNew();
  for (Client& client : p.clients) {
    char buffer[512];
    while (!client.gone) {
      const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        client.gone = true;  // detached, or vanished
        break;
      }
      Handle(client, std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
  Sweep();
}

void Broadcast(std::string_view message) {
  Publisher& p = Pub();
  for (Client& client : p.clients) {
    if (client.attached) Send(client, message);
  }
  Sweep();
}

class TransferHook : public child_wait::Hook {
 public:
  void Prepare(std::vector<pollfd>& fds) override {
    const Publisher& p = Pub();
    if (!p.on || p.ended) return;
    fds.push_back({p.listenFd, POLLIN, 0});
    for (const Client& client : p.clients) fds.push_back({client.fd, POLLIN, 0});
  }
  void Pump() override { Service(); }
  void ChildStarted() override {
    Publisher& p = Pub();
    if (!p.on || p.transfer) return;
    p.transferFrame = CurrentFrame();
    // The screen before the swap: nothing is written to it until the door is back.
    published::Show(p.transferFrame);
    p.transfer = true;
    p.beforeTransfer = p.activity;
    SetActivity(Activity::kTransfer);
    Broadcast(std::string(1, watch::kTransfer) + "1");
  }
  void ChildEnded() override {
    Publisher& p = Pub();
    if (!p.transfer) return;
    p.transfer = false;
    p.keys.clear();
    if (p.activity == Activity::kTransfer) SetActivity(p.beforeTransfer);
    Broadcast(std::string(1, watch::kTransfer) + "0");
  }
};

TransferHook& TheTransferHook() {
  static TransferHook hook;
  return hook;
}

// The node ends: every watcher gets the last screen (the termination line) and the end.
void End() {
  Publisher& p = Pub();
  if (!p.on || p.ended) return;
  Service();
  const Frame frame = CurrentFrame();
  const std::string encoded = watch::EncodeFrame(frame);
  // A moment in all for watchers that are behind, no more: the node's end does not wait
  // on them.
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (Client& client : p.clients) {
    if (!client.attached || client.gone) continue;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spentMs =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    struct pollfd pfd = {client.fd, POLLOUT, 0};
    if (poll(&pfd, 1, static_cast<int>(std::max(0L, kEndWaitMs - spentMs))) > 0) {
      SendFrame(client, frame, encoded);
      Send(client, std::string(1, watch::kEnd));
    }
  }
  p.ended = true;
  for (Client& client : p.clients) {
    idle::RemoveWaitSource(client.fd);
    close(client.fd);
  }
  p.clients.clear();
  p.attached = 0;
  idle::RemoveWaitSource(p.listenFd);
  close(p.listenFd);
  p.listenFd = -1;
  unlink(p.socketPath.c_str());
  unlink(p.lockPath.c_str());
  close(p.lockFd);
  p.lockFd = -1;
}

bool SettingOff(const char* value) {
  if (!value || !*value) return false;
  for (const char* off : {"off", "no", "0", "false", "none"}) {
    if (strcasecmp(value, off) == 0) return true;
  }
  for (const char* on : {"on", "yes", "1", "true"}) {
    if (strcasecmp(value, on) == 0) return false;
  }
  Tell(std::string("VDOS_PUBLISH: ") + value + " is not understood (on or off): publishing");
  return false;
}

// The directory exists, is a directory (no link to one), is ours and has our mode.
bool PrepareDirectory(const std::string& dir, std::optional<gid_t>& group) {
  const mode_t mode = group ? 0750 : 0700;
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    Tell("console not published: cannot make " + dir + ": " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Tell("console not published: " + dir + " is not a directory");
    return false;
  }
  if (st.st_uid != geteuid()) {
    Tell("console not published: " + dir + " belongs to user " + std::to_string(st.st_uid) +
         ", not to this door's user");
    return false;
  }
  if (group && st.st_gid != *group && chown(dir.c_str(), static_cast<uid_t>(-1), *group) != 0) {
    Tell("VDOS_WATCHGROUP: cannot give " + dir + " to group " + std::to_string(*group) + ": " +
         std::strerror(errno) + "; only this door's user can watch");
    group.reset();
  }
  if (chmod(dir.c_str(), group ? 0750 : 0700) != 0) {
    Tell("console not published: cannot set the mode of " + dir + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

bool PublishConsole(int node, StatusSource status) {
  Publisher& p = Pub();
  if (p.on) return true;
  if (SettingOff(std::getenv("VDOS_PUBLISH"))) return false;
  p.uid = geteuid();
  if (const char* name = std::getenv("VDOS_WATCHGROUP"); name && *name) {
    p.group = GroupOf(name);
    if (!p.group)
      Tell(std::string("VDOS_WATCHGROUP: no group ") + name + ": only this door's user can watch");
  }
  const std::string dir = watch::DefaultDirectory();
  const std::optional<std::string> socketPath = watch::SocketPath(dir, node);
  if (!socketPath) {
    Tell("console not published: the socket path in " + dir + " would be longer than " +
         std::to_string(watch::kSocketPathMax - 1) + " bytes");
    return false;
  }
  if (!PrepareDirectory(dir, p.group)) return false;
  const std::string lockPath = socketPath->substr(0, socketPath->size() - 5) + ".lock";
  const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    Tell("console not published: cannot open " + lockPath + ": " + std::strerror(errno));
    return false;
  }
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    Tell("node " + std::to_string(node) +
         "'s console is already published by another door: this one publishes nothing");
    return false;
  }
  // The lock is ours: a socket left there is a dead door's.
  unlink(socketPath->c_str());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath->c_str(), socketPath->size() + 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0) {
    Tell("console not published: cannot listen on " + *socketPath + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
    close(lockFd);
    return false;
  }
  // The mode keeps strangers from connecting; the peer's credentials decide all the same.
  if (p.group && chown(socketPath->c_str(), static_cast<uid_t>(-1), *p.group) != 0) p.group.reset();
  chmod(socketPath->c_str(), p.group ? 0660 : 0600);
  const std::string pid = std::to_string(getpid()) + "\n";
  // Over the last door's pid, then cut to this one's: emptying a file that holds data
  // first costs the file system a journalled truncate (about 0.4 ms at start-up).
  if (pwrite(lockFd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()) &&
      ftruncate(lockFd, static_cast<off_t>(pid.size())) != 0) {
    // The pid is only for the sysop's eyes.
  }
  p.on = true;
  p.node = node;
  p.listenFd = fd;
  p.lockFd = lockFd;
  p.socketPath = *socketPath;
  p.lockPath = lockPath;
  p.status = status;
  SetActivity(Activity::kStartUp);
  idle::AddWaitSource(fd);
  idle::AddBeforeWait(Service);
  child_wait::AddHook(TheTransferHook());
  AddEndStep(EndStage::kFlush, End);
  std::atexit(End);
  return true;
}

bool ConsolePublished() {
  return Pub().on;
}

void SetActivity(Activity activity) {
  Publisher& p = Pub();
  if (p.activity == activity && p.since != 0) return;
  p.activity = activity;
  p.since = static_cast<int64_t>(std::time(nullptr));
}

namespace published {

bool Watched() {
  return Pub().attached > 0;
}

void Show(const Frame& frame) {
  Publisher& p = Pub();
  if (p.attached == 0 || p.ended || p.transfer) return;
  std::string encoded;
  for (Client& client : p.clients) {
    if (!client.attached || client.gone || (client.sent && client.last == frame)) continue;
    if (encoded.empty()) encoded = watch::EncodeFrame(frame);
    SendFrame(client, frame, encoded);
  }
  Sweep();
}

void Bell() {
  if (Pub().attached > 0) Broadcast(std::string(1, watch::kBell));
}

bool TakeInput(std::vector<DecodedKey>& keys) {
  Publisher& p = Pub();
  if (!p.on) return false;
  if (p.attached > 0) Service();
  keys.insert(keys.end(), p.keys.begin(), p.keys.end());
  p.keys.clear();
  const bool asked = p.breakAsked;
  p.breakAsked = false;
  return asked;
}

}  // namespace published
}  // namespace platform::console
