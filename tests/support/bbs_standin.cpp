// The BBS stand-in over fork, exec, pseudo-terminals and sockets.
#include "support/bbs_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/fixture.h"
#include "support/loopback.h"
#include "support/run.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

namespace {

// The length of one waiting step while a door runs, and so roughly how late its end may be
// noticed.
constexpr int kPollMs = 20;
constexpr std::size_t kSynchronetCommandLimit = 100;
constexpr int kSynchronetSocket = 12;  // the descriptor its sample DOOR32.SYS names
constexpr int kWwivSocket = 6;         // the descriptor its sample DOOR32.SYS names
// A relay that listens for the door gives up with exit code 2 when no connection comes in this
// time.
constexpr int kRelayAcceptMs = 60000;

// The text is taken from errno, so this has to be called right after the call that failed, before
// another one can change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers lead into the strings given, so that vector must outlive the result and stay
// unchanged. The closing null is what execve takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The search goes on behind the inserted text, so a replacement may contain what it replaces:
// Installed turns /wwiv/ into a longer path that ends in /wwiv/ and is not expanded again. from
// must not be empty, or the search would never end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits at white space alone and gives quotes no meaning, so an argument cannot contain a space.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The double-quoted strings of an hjson array or object line, in order.
std::vector<std::string> Quoted(const std::string& line) {
  std::vector<std::string> strings;
  // After each pair the search starts behind the closing quote, so the text between two strings is
  // never taken for one. A quote without a partner ends the list, and a backslash does not escape
  // a quote.
  for (std::size_t at = line.find('"'); at != std::string::npos;) {
    const std::size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    strings.push_back(line.substr(at + 1, end - at - 1));
    at = line.find('"', end + 1);
  }
  return strings;
}

// The keys of an hjson object on one line: `{ PATH: "...", HOME: "..." }`.
std::vector<std::pair<std::string, std::string>> HjsonObject(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = line.find('{');
  // at stands on the opening brace or on the comma before a key, so the key begins at at + 1. The
  // next comma is looked for from the closing quote on, so one inside a value, as in PATH:
  // "/a,/b", does not split it.
  while (at != std::string::npos) {
    const std::size_t colon = line.find(':', at);
    const std::size_t open = line.find('"', colon);
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (colon == std::string::npos || close == std::string::npos) break;
    pairs.emplace_back(Trim(line.substr(at + 1, colon - at - 1)),
                       line.substr(open + 1, close - open - 1));
    at = line.find(',', close);
  }
  return pairs;
}

// "Label   value" lines of a BBS's settings screen.
std::map<std::string, std::string> Settings(const std::string& entry,
                                            const std::vector<std::string>& labels) {
  std::map<std::string, std::string> settings;
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& label : labels) {
      // A label counts only at the very start of a line. A label that is not found gets no entry,
      // and callers that index the map then read an empty string, which their checks turn down.
      if (line.rfind(label, 0) == 0) settings[label] = Trim(line.substr(label.size()));
    }
  }
  return settings;
}

// Only the first colon splits a line, so an env line gives the key env and the whole object as its
// value, ready for HjsonObject. A field has to fit on one line, and the last of two equal keys
// wins.
std::map<std::string, std::string> HjsonFields(const std::string& entry) {
  std::map<std::string, std::string> fields;
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);) {
    const std::string t = Trim(line);
    const std::size_t colon = t.find(':');
    if (colon == std::string::npos) continue;
    fields[t.substr(0, colon)] = Trim(t.substr(colon + 1));
  }
  return fields;
}

// Line n (from 1) of a drop file replaced, its line end kept.
std::string WithLine(const std::string& text, int n, const std::string& value) {
  std::size_t start = 0;
  for (int line = 1; line < n; ++line) start = text.find('\n', start) + 1;
  const std::size_t end = text.find_first_of("\r\n", start);
  return text.substr(0, start) + value + text.substr(end);
}

int UnixListener(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address has a fixed array for the path, and its closing NUL must fit too, hence >= and the
  // copy of size + 1 bytes.
  if (path.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
    Fail("unix listener");
  }
  return s;
}

// A pseudo-terminal as a BBS leaves it for the door: cooked, 80 x 25.
void CookedPty(int& master, int& slave) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
  // Close-on-exec keeps both of these numbers out of the door, which gets the slave only as its
  // descriptors 0 to 2. A master left open in the door would keep the terminal from hanging up
  // when the relay goes.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios modes{};
  tcgetattr(slave, &modes);
  modes.c_lflag |= ICANON | ECHO | ISIG;
  modes.c_iflag |= IXON;
  modes.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave, TCSANOW, &modes);
}

// Runs in the forked child and never returns. When the caller hangs up it stops at once; when the
// door ends it first hands over what is left for the caller. _exit keeps the child from running
// the test program's exit handlers or flushing its copied buffers.
void RelayLoop(int caller, int door, int listener, bool lfToCrLf) {
  if (listener >= 0) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, kRelayAcceptMs) != 1) _exit(2);
    door = accept4(listener, nullptr, nullptr, 0);
    if (door < 0) _exit(2);
    close(listener);
  }
  // Both ends must not block, because the writes below are tried on each pass without asking
  // whether poll found room; one full side would otherwise stop the other direction too.
  fcntl(caller, F_SETFL, O_NONBLOCK);
  fcntl(door, F_SETFL, O_NONBLOCK);
  std::string toCaller;
  std::string toDoor;
  bool doorOpen = true;
  char buffer[8192];
  for (;;) {
    if (!doorOpen && toCaller.empty()) break;
    // POLLOUT is asked for only while bytes are waiting. A line with room is always writable, so
    // asking every time would make the loop spin.
    pollfd p[2] = {
        {caller, static_cast<short>(POLLIN | (toCaller.empty() ? 0 : POLLOUT)), 0},
        {door, static_cast<short>((doorOpen ? POLLIN : 0) | (toDoor.empty() ? 0 : POLLOUT)), 0}};
    if (poll(p, 2, 1000) < 0 && errno != EINTR) break;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the caller hung up
      if (n > 0) toDoor.append(buffer, static_cast<std::size_t>(n));
    }
    if (doorOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(door, buffer, sizeof buffer);
      if (n > 0) {
        // The CR is added whatever came before the LF, so a door that already sends CR LF reaches
        // the caller as CR CR LF.
        for (ssize_t i = 0; i < n; ++i) {
          if (lfToCrLf && buffer[i] == '\n') toCaller.push_back('\r');
          toCaller.push_back(buffer[i]);
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        doorOpen = false;  // EIO on a pseudo-terminal whose last program has gone
      }
    }
    if (!toCaller.empty()) {
      const ssize_t n = write(caller, toCaller.data(), toCaller.size());
      // A write may take only part of the bytes; the rest stays at the front for the next pass,
      // which keeps the order.
      if (n > 0) toCaller.erase(0, static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (!toDoor.empty() && doorOpen) {
      const ssize_t n = write(door, toDoor.data(), toDoor.size());
      if (n > 0) toDoor.erase(0, static_cast<std::size_t>(n));
    }
  }
  _exit(0);
}

}  // namespace

// A door gets only the environment its entry sets up, so the sanitizers' options have to be
// carried over by hand. Those that are not set are left out.
std::vector<std::string> HarnessEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// The pointer lists are built before the fork, from copies that live until the exec. The parent
// returns with the child's pid; the child ends in execve or in _exit, with 126 when the directory
// cannot be entered and 127 when the program cannot be run, so it never goes on as a second test
// program.
DoorProcess::DoorProcess(const DoorLaunch& launch) {
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env;
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ != 0) return;
  // A new session has no controlling terminal yet, which TIOCSCTTY below needs. It also makes the
  // door the leader of a process group with its own pid as number, the group the destructor kills.
  setsid();
  const int devNull = open("/dev/null", O_RDWR);
  // Out of the way of the numbers the program gets.
  std::vector<std::pair<int, int>> moved;
  // All sources are first copied to numbers from 200 up, since a target such as 12 may itself be
  // the source of another pair or be in use here. These copies close at the exec.
  for (const auto& [target, source] : launch.fds) {
    moved.emplace_back(target, fcntl(source, F_DUPFD_CLOEXEC, 200));
  }
  if (launch.terminal >= 0) {
    ioctl(launch.terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(launch.terminal, fd);
  } else {
    const int errors =
        launch.stderrPath.empty()
            ? devNull
            : open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(errors, 2);
  }
  // dup2 gives the target without close-on-exec, so this number alone survives into the program.
  for (const auto& [target, source] : moved) dup2(source, target);
  if (chdir(launch.cwd.c_str()) != 0) _exit(126);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

// Goes from mild to hard: see whether the door has ended, ask it with SIGTERM, give it three
// seconds, then kill its whole group, so that programs it started there go too. The last waitpid
// leaves no zombie.
DoorProcess::~DoorProcess() {
  if (pid_ <= 0) return;
  if (Wait(Ms(0)) != -2) return;
  kill(pid_, SIGTERM);  // the door ends its transfer program itself
  if (Wait(Ms(3000)) != -2) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Gives the exit code, -1 for an end by signal, or -2 when the door still runs or was reaped
// before. The code is thus given only once; pid_ is cleared so that the destructor cannot signal a
// later process with the same number. A timeout of 0 still checks once.
int DoorProcess::Wait(Ms timeout, ScriptedCaller* caller) {
  if (pid_ <= 0) return -2;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= until) return -2;
    // The caller's side is read while waiting, because a line nobody reads fills up, and a door
    // blocked in a write to it would not end.
    if (caller != nullptr && !caller->LineClosed()) {
      caller->ReadSome(Ms(kPollMs));
    } else {
      poll(nullptr, 0, kPollMs);
    }
  }
}

Relay::Relay(int callerSide, int doorSide, RelayOptions options) {
  Start(callerSide, doorSide, -1, options);
}

// The door side is -1 since no connection exists yet; the relay's process accepts it. The caller
// of this function still owns its own copy of the listener and closes it.
std::unique_ptr<Relay> Relay::Accepting(int callerSide, int listener, RelayOptions options) {
  std::unique_ptr<Relay> relay(new Relay());
  relay->Start(callerSide, -1, listener, options);
  return relay;
}

void Relay::Start(int callerSide, int doorSide, int listener, RelayOptions options) {
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ != 0) return;
  // The child inherits every open descriptor. A copy of another end kept here, such as the
  // terminal's slave, would hide the door's end from the relay and a hang-up from the others.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != callerSide && fd != doorSide && fd != listener) close(fd);
  }
  RelayLoop(callerSide, doorSide, listener, options.lfToCrLf);
}

// What the relay has read but not yet passed on is lost with it, so a test reads what it needs
// first.
Relay::~Relay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string DoorEntry(const std::string& guide, const std::string& name) {
  const std::size_t marker = guide.find("<!-- door-entry: " + name + " -->");
  if (marker == std::string::npos) return "";
  const std::size_t fence = guide.find("```", marker);
  const std::size_t body = guide.find('\n', fence);
  const std::size_t end = guide.find("\n```", body);
  // One check after all the searches is enough, because a find that starts from npos gives npos
  // again.
  if (fence == std::string::npos || body == std::string::npos || end == std::string::npos) {
    return "";
  }
  // The length end - body takes in the line feed before the closing fence: with body 10 and end 20
  // the text is characters 11 to 20, so the last line of an entry has its end as well.
  return guide.substr(body + 1, end - body);
}

BbsStandIn::BbsStandIn(std::string sourceDir) : source_(std::move(sourceDir)) {
  // Short, as an install's paths are: the 100-character cut falls where it would.
  std::string pattern = "/tmp/BXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  root_ = pattern;
  bin_ = root_ + "/bin";
  door_ = root_ + "/door";
  log_ = root_ + "/door.log";
  fs::create_directories(bin_);
  fs::create_directories(door_);
  for (const char* program : {"ansdoor", "anssend", "COMMAND.COM"}) {
    fixture::CopyProgram(program, bin_);
  }
}

BbsStandIn::~BbsStandIn() {
  // The door goes first, while its relay still serves the line, and the directory last, when
  // neither uses it. The error code form of remove_all is used because a destructor must not
  // throw.
  process_.reset();
  relay_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string BbsStandIn::CallerOf(const std::string& entryName) {
  if (entryName.rfind("enigma", 0) == 0) return "John Smith";
  if (entryName.rfind("synchronet", 0) == 0) return "Test Caller";
  return "John Doe";
}

// In mode none Wwiv hands the caller's own connection to the door with no relay between them, so
// the caller itself has to speak telnet.
bool BbsStandIn::NeedsTelnetCaller(const std::string& guide, const std::string& name) {
  if (name.rfind("wwiv", 0) != 0) return false;
  return Settings(DoorEntry(guide, name), {"Exec Mode"})["Exec Mode"] == "none";
}

std::string BbsStandIn::Sample(const std::string& bbs, const std::string& name) const {
  for (const std::string& dir :
       {source_ + "/tests/data/dropfiles/" + bbs, source_ + "/../shared/dropfiles/" + bbs}) {
    if (fs::exists(dir + "/" + name)) return fixture::ReadHostFile(dir + "/" + name);
  }
  throw std::runtime_error("no sample drop file " + bbs + "/" + name);
}

std::string BbsStandIn::Installed(std::string text) const {
  text = Replace(text, "/usr/local/bin", bin_);
  text = Replace(text, "/srv/bbs/doors/vacation", door_);
  // Comes last and touches nothing the two lines above put in, as their paths lie in bin and door
  // under root_. The slashes on both sides keep names that merely contain wwiv as they are.
  return Replace(text, "/wwiv/", root_ + "/wwiv/");
}

std::string BbsStandIn::Log() const {
  return fixture::ReadHostFile(log_);
}

void BbsStandIn::Launch(DoorLaunch launch) {
  argv_ = launch.argv;
  std::vector<std::string> env = HarnessEnvironment();
  env.insert(env.end(), launch.env.begin(), launch.env.end());
  env.push_back("VDOS_CLOCK=skip");  // the door's own pauses pass at once in tests
  launch.env = env;
  // On a terminal the door's error output goes to the terminal and so to the caller; Log has text
  // only for runs without one.
  if (launch.terminal < 0) launch.stderrPath = log_;
  process_ = std::make_unique<DoorProcess>(launch);
}

// Returns an empty string once the door runs, otherwise the reason why it was not started. The
// start of the name picks the BBS, so one BBS can have several entries. Wwiv also gets the guide,
// for its wrapper script.
std::string BbsStandIn::Start(const std::string& guide, const std::string& name,
                              ScriptedCaller& caller) {
  const std::string entry = DoorEntry(guide, name);
  if (entry.empty()) return "no entry " + name + " in the setup guide";
  if (name.rfind("enigma", 0) == 0) return Enigma(Installed(entry), caller);
  if (name.rfind("synchronet", 0) == 0) return Synchronet(Installed(entry), caller);
  if (name.rfind("wwiv", 0) == 0) return Wwiv(guide, Installed(entry), caller);
  return "no BBS for " + name;
}

int BbsStandIn::Wait(Ms timeout, ScriptedCaller& caller) {
  return process_ ? process_->Wait(timeout, &caller) : -2;
}

// ENiGMA½: its drop directory per node, the environment the entry's only, substitution in
// args; io stdio on a cooked pseudo-terminal, io socket on a loopback port it listens on;
// its relay adds CR before every LF toward the caller.
std::string BbsStandIn::Enigma(const std::string& entry, ScriptedCaller& caller) {
  std::map<std::string, std::string> fields = HjsonFields(entry);
  const std::string dropDir = root_ + "/drop/node1";
  fs::create_directories(dropDir);
  const std::string type = fields["dropFileType"];
  if (type == "DOOR32") {
    fixture::DoorDir(dropDir).WriteFile("door32.sys", Sample("enigma", "door32.sys"));
  } else if (type == "DOOR") {
    fixture::DoorDir(dropDir).WriteFile("DOOR.SYS", Sample("enigma", "DOOR.SYS"));
  } else {
    return "drop file type " + type + " not run";
  }
  int port = 0;
  int listener = -1;
  const std::string io = fields["io"];
  if (io == "socket") listener = LoopbackListener(port);
  DoorLaunch launch;
  launch.argv = {fields["cmd"]};
  for (std::string a : Quoted(fields["args"])) {
    a = Replace(a, "{dropFileDir}", dropDir);
    a = Replace(a, "{node}", "1");
    a = Replace(a, "{srvPort}", std::to_string(port));
    launch.argv.push_back(a);
  }
  for (const auto& [key, value] : HjsonObject(fields["env"]))
    launch.env.push_back(key + "=" + value);
  launch.cwd = fields["cwd"];
  if (io == "socket") {
    // The listener is open before the door starts, so an early connection waits in its queue until
    // the relay accepts it.
    relay_ = Relay::Accepting(caller.DoorEnd(), listener, {.lfToCrLf = true});
    Launch(launch);
    close(listener);
  } else if (io == "stdio") {
    int master = -1;
    int slave = -1;
    CookedPty(master, slave);
    launch.terminal = slave;
    Launch(launch);
    // With this copy closed only the door's side holds the slave, and reading the master fails
    // with EIO when the last of its programs ends; that is how the relay learns of it.
    close(slave);
    // While the terminal is still cooked it adds a CR of its own, so an LF from the door then
    // arrives as CR CR LF.
    relay_ = std::make_unique<Relay>(caller.DoorEnd(), master, RelayOptions{.lfToCrLf = true});
    close(master);
  } else {
    return "io " + io + " not run";
  }
  caller.CloseDoorEnd();
  return "";
}

// Synchronet: a native program exec'd from its start-up directory with the command line
// cut at 100 characters; the drop file it asks for in the node directory (LF line ends,
// as Synchronet writes them for native programs); its socket a pass-through one of plain
// data at the descriptor %H, or its intercepted I/O on a pseudo-terminal.
std::string BbsStandIn::Synchronet(const std::string& entry, ScriptedCaller& caller) {
  std::map<std::string, std::string> s =
      Settings(entry, {"Start-up Directory", "Command Line", "Native Executable/Script",
                       "Use Shell or New Context", "Intercept I/O", "I/O Method",
                       "BBS Drop File Type", "Place Drop File In"});
  // A setting missing from the entry reads as empty and is refused here too, not taken for a
  // default.
  if (s["Native Executable/Script"] != "Yes" || s["Use Shell or New Context"] != "No") {
    return "only native programs without a shell are run";
  }
  if (s["Place Drop File In"] != "Node Directory") return "drop files elsewhere not run";
  const std::string nodeDir = root_ + "/node1/";  // a new one each run
  fs::create_directories(nodeDir);
  const bool intercepted = s["Intercept I/O"] == "Yes";
  if (!intercepted && s["I/O Method"] != "Socket") return "I/O " + s["I/O Method"] + " not run";
  const std::string type = s["BBS Drop File Type"];
  std::string dropName;
  std::string dropFile;
  if (type == "Door32.sys") {
    dropName = "DOOR32.SYS";
    dropFile = Sample("synchronet", intercepted ? "DOOR32.SYS.stdio" : "DOOR32.SYS.socket");
    // The number must be the same in three places: this line, %H in the command line and the
    // descriptor the door is given.
    if (!intercepted) dropFile = WithLine(dropFile, 2, std::to_string(kSynchronetSocket));
  } else if (type == "Door.sys") {
    dropName = "DOOR.SYS";
    dropFile = Sample("synchronet", "DOOR.SYS");
  } else {
    return "drop file type " + type + " not run";
  }
  fixture::DoorDir(nodeDir).WriteFile(dropName, dropFile);
  std::string command = s["Command Line"];
  command = Replace(command, "%N", nodeDir);
  command = Replace(command, "%#", "1");
  command = Replace(command, "%H", std::to_string(kSynchronetSocket));
  // The length is taken after the substitutions, so the real paths count. Exactly 100 characters
  // pass whole; of 130 the last 30 are lost, which may shorten the last argument or drop some.
  // cut_ records that it happened.
  cut_ = command.size() > kSynchronetCommandLimit;
  command = command.substr(0, kSynchronetCommandLimit);
  DoorLaunch launch;
  launch.argv = Words(command);
  launch.env = {"PATH=" + bin_ + ":/usr/bin:/bin", "HOME=" + root_, "SBBSNODE=" + nodeDir,
                "SBBSNNUM=1"};
  launch.cwd = s["Start-up Directory"];
  if (intercepted) {
    int master = -1;
    int slave = -1;
    CookedPty(master, slave);
    launch.terminal = slave;
    Launch(launch);
    close(slave);
    relay_ = std::make_unique<Relay>(caller.DoorEnd(), master, RelayOptions{});
    close(master);
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
    // The door gets pair[1] under the number 12 and the relay works on pair[0]. Both are closed
    // here afterwards, so each side sees the end of the other.
    launch.fds = {{kSynchronetSocket, pair[1]}};
    Launch(launch);
    close(pair[1]);
    relay_ = std::make_unique<Relay>(caller.DoorEnd(), pair[0], RelayOptions{});
    close(pair[0]);
  }
  caller.CloseDoorEnd();
  return "";
}

// WWIV: every drop file it knows in its instance's temporary directory on every run; the
// chain's command line exec'd; "none" hands over the raw telnet connection, SOCK_PORT a
// loopback port it listens on (doing the telnet coding itself), SOCK_UNIX a Unix socket.
std::string BbsStandIn::Wwiv(const std::string& guide, const std::string& entry,
                             ScriptedCaller& caller) {
  std::map<std::string, std::string> s = Settings(entry, {"Filename", "Exec Mode"});
  const std::string mode = s["Exec Mode"];
  const std::string wrapper = Installed(DoorEntry(guide, "wwiv-wrapper"));
  if (!wrapper.empty()) {
    const std::string path = door_ + "/ansdoor.sh";
    // The unnamed stream is closed at the end of this statement, so the script is complete on
    // disk, and no longer open for writing, when it is run.
    std::ofstream(path) << wrapper;
    fs::permissions(path, fs::perms::owner_all);
  }
  const std::string tempDir = root_ + "/wwiv/e/1/temp";
  fs::create_directories(tempDir);
  fixture::DoorDir drop(tempDir);
  for (const char* name : {"CHAIN.TXT", "DORINFO1.DEF"}) drop.WriteFile(name, Sample("wwiv", name));
  drop.WriteFile("DOOR.SYS", Sample("wwiv", mode == "none" ? "DOOR.SYS.none" : "DOOR.SYS"));
  std::string door32 = Sample("wwiv", "DOOR32.SYS");
  if (mode == "none") door32 = WithLine(door32, 2, std::to_string(kWwivSocket));
  drop.WriteFile("DOOR32.SYS", door32);
  std::string handle;
  int listener = -1;
  if (mode == "none") {
    handle = std::to_string(kWwivSocket);
  } else if (mode == "SOCK_PORT") {
    int port = 0;
    listener = LoopbackListener(port);
    handle = std::to_string(port);
  } else if (mode == "SOCK_UNIX") {
    handle = root_ + "/wwiv/e/1/door.sock";
    listener = UnixListener(handle);
  } else {
    return "exec mode " + mode + " not run";
  }
  std::string command = s["Filename"];
  command = Replace(command, "%N", "1");
  command = Replace(command, "%H", handle);
  DoorLaunch launch;
  launch.argv = Words(command);
  launch.env = {"PATH=" + bin_ + ":/usr/bin:/bin", "HOME=" + root_};
  launch.cwd = root_ + "/wwiv";
  if (mode == "none") {
    // The door gets the caller's own end as descriptor 6, so nothing changes the bytes on the way.
    launch.fds = {{kWwivSocket, caller.DoorEnd()}};
    Launch(launch);
  } else {
    relay_ = Relay::Accepting(caller.DoorEnd(), listener, {});
    Launch(launch);
    close(listener);
  }
  // This process must not keep the door's end, or the caller would not see the line close when the
  // door or the relay ends.
  caller.CloseDoorEnd();
  return "";
}

}  // namespace testsupport
