// The door on a sysop's terminal: a demo door directory (ans_make_demo), ansdoor run on
// a pseudo-terminal this benchmark opens, with VDOS_CONSOLE=tty so the local screen is
// drawn there. Two figures, each against a baseline measured in the same run:
//
//  (a) start-up: wall time from fork to the first menu line ("Main Menu") on the pty,
//      less the door's own waits before the menu (the sysop information screen's
//      500 ms), as a ratio to starting and ending a program that reads the door
//      directory's files and prints one line (bench_one_line) on a pty the same way
//      (and, for information, the same program reading nothing). Goal: at most 2.
//  (b) idle: the door's CPU time (utime + stime from /proc/<pid>/stat, and the
//      nanosecond count of /proc/<pid>/schedstat) over 10 s of waiting at the menu, in
//      percent of one core, beside a loop in this process that polls a pty keyboard
//      without blocking and reads the clock for the same 10 s. Goal: under 0.5 %.
//  (c) many nodes: 100 doors started together as a BBS host would, from long-named
//      directories under one whose own name is no 8.3 name ("bbs doors-long name"):
//      one program directory holding ansdoor alone, and per node a door directory
//      with a host-form drop directory argument with a trailing slash. Once every
//      door shows its menu, their CPU over the idle seconds in all, in percent of one
//      core, with all still alive. Goal: under 5 %.
//  (d) stalled line: a remote caller on a socket pair with small buffers who never
//      reads; the door's CPU over the same 10 s while it cannot send (each FOSSIL call
//      that cannot go on sleeps in the host), against the same polling loop. Goal:
//      under 0.5 %.
//
// Then "4" ends the door of (a) and (b), which shows its closing screen for about 5 s.
//
//   build/bin/bench_door [rounds] [idle_seconds] [nodes]
//   BENCH_DOOR_STARTUP_ONLY=1 build/bin/bench_door [rounds]   (a) alone
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_prompts.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDoorOwnWaitsSeconds = 0.5;  // the sysop information screen
constexpr char kMenuMark[] = "Main Menu";
using testsupport::kMenuPrompt;
constexpr double kStartupGoal = 2.0;
constexpr double kIdleGoalPercent = 0.5;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Child {
  pid_t pid = -1;
  int master = -1;
  Clock::time_point started{};
};

// Forks program on a new 80 x 25 pseudo-terminal; the clock starts just before the fork.
Child Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd) {
  Child child;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  child.started = Clock::now();
  child.pid = forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (child.pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    setenv("VDOS_CONSOLE", "tty", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Reads the pty until mark has appeared (true) or the deadline or end of output came.
bool ReadUntil(const Child& child, std::string& seen, const std::string& mark,
               double limitSeconds) {
  char buffer[65536];
  while (seen.find(mark) == std::string::npos) {
    const double left = limitSeconds - Since(child.started);
    if (left <= 0) return false;
    pollfd fd{child.master, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t got = read(child.master, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Reads whatever the pty gives until the wall time has passed; the byte count.
std::size_t Drain(int master, double seconds) {
  const auto start = Clock::now();
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    const double left = seconds - Since(start);
    if (left <= 0) return total;
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return total;
    total += static_cast<std::size_t>(got);
  }
}

int WaitExit(Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.master);
  child.pid = -1;
  return status;
}

// Starting and ending the one-line program: fork to its exit, its line read; with files,
// it reads each of them first.
double TrivialRun(const std::vector<std::string>& files = {}) {
  Child child = Spawn(fixture::BinPath("bench_one_line"), files, "");
  std::string seen;
  if (!ReadUntil(child, seen, "one line", 10)) std::fprintf(stderr, "bench_one_line: no line\n");
  int status = 0;
  waitpid(child.pid, &status, 0);
  const double seconds = Since(child.started);
  close(child.master);
  return seconds;
}

// The regular files of dir (not its subdirectories), as host paths.
std::vector<std::string> RegularFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string path = dir + "/" + entry->d_name;
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
  }
  return files;
}

std::string MakeDemo(int round) {
  // Under TMPDIR as usual. The door reads each directory above its own once for the name
  // on the way, which in a busy /tmp (hundreds of names) costs the kernel a few tenths of
  // a millisecond: TMPDIR=<quiet dir> shows the door without that.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bdXXXXXX";
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const std::string dir = std::string(made) + "/door" + std::to_string(round % 10);
  const std::string command = fixture::BinPath("ans_make_demo") + " " + dir + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ans_make_demo failed\n");
    std::exit(1);
  }
  return dir;
}

void RemoveTree(const std::string& dir) {
  const std::string parent = dir.substr(0, dir.rfind('/'));
  const std::string command = "rm -rf '" + parent + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", parent.c_str());
}

struct CpuSample {
  double ticksSeconds = 0;  // utime + stime
  double schedSeconds = 0;  // time on a CPU, nanosecond count
  long wakeups = 0;         // voluntary context switches
};

CpuSample SampleCpu(pid_t pid) {
  CpuSample sample;
  const std::string proc = "/proc/" + std::to_string(pid);
  {
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() > 12) {
      const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
      sample.ticksSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    }
  }
  {
    std::ifstream sched(proc + "/schedstat");
    double ns = 0;
    if (sched >> ns) sample.schedSeconds = ns / 1e9;
  }
  {
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        sample.wakeups = std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return sample;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What a door that did not block would do: look at its keyboard and the clock, again
// and again. Polls its own pty's terminal side, as the door polls its keyboard.
double PollingLoopPercent(double seconds) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  long looks = 0;
  while (Since(start) < seconds) {
    pollfd fd{slave, POLLIN, 0};
    poll(&fd, 1, 0);
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    ++looks;
  }
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const double wall = Since(start);
  close(slave);
  close(master);
  std::printf("  polling loop: %ld looks\n", looks);
  return 100.0 * cpu / wall;
}

constexpr double kManyIdleGoalPercent = 5.0;

// (c): count doors waiting at their menus together. True when the goal was met.
bool ManyDoors(int count, double idleSeconds) {
  const char* base = std::getenv("TMPDIR");
  const std::string parent =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bbs doors-long name";
  std::system(("mkdir -p '" + parent + "'").c_str());
  std::string pattern = parent + "/node tree of the bench XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return false;
  }
  const std::string root = pattern;
  const std::string programDir = root + "/installed door programs";
  std::system(("mkdir -p '" + programDir + "' && cp '" + fixture::BinPath("ansdoor") + "' '" +
               programDir + "/ansdoor'")
                  .c_str());
  std::vector<Child> doors;
  std::vector<std::string> seen(static_cast<std::size_t>(count));
  for (int node = 1; node <= count; ++node) {
    const std::string dir = root + "/door directory for node " + std::to_string(node);
    const std::string command = fixture::BinPath("ans_make_demo") + " '" + dir + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ans_make_demo failed\n");
      return false;
    }
    doors.push_back(Spawn(programDir + "/ansdoor", {dir + "/", "/N" + std::to_string(node)}, dir));
  }
  // Every door to its menu, the ptys drained all the while.
  const auto start = Clock::now();
  int atMenu = 0;
  std::vector<bool> ready(doors.size(), false);
  char buffer[65536];
  while (atMenu < count && Since(start) < 120) {
    std::vector<pollfd> fds;
    for (const Child& d : doors) fds.push_back({d.master, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    for (std::size_t i = 0; i < doors.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const ssize_t got = read(doors[i].master, buffer, sizeof buffer);
      if (got <= 0) continue;
      if (!ready[i]) {
        seen[i].append(buffer, static_cast<std::size_t>(got));
        if (seen[i].find(kMenuPrompt) != std::string::npos) {
          ready[i] = true;
          ++atMenu;
        }
      }
    }
  }
  std::printf("%d doors from long-named directories:\n", count);
  std::printf("  %d at their menus after %.1f s\n", atMenu, Since(start));
  std::vector<CpuSample> before;
  for (const Child& d : doors) before.push_back(SampleCpu(d.pid));
  const auto idleStart = Clock::now();
  while (Since(idleStart) < idleSeconds) {
    std::vector<pollfd> fds;
    for (const Child& d : doors) fds.push_back({d.master, POLLIN, 0});
    poll(fds.data(), fds.size(), 200);
    for (std::size_t i = 0; i < doors.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0 && read(doors[i].master, buffer, sizeof buffer) < 0) {
      }
    }
  }
  const double wall = Since(idleStart);
  double ticks = 0;
  double sched = 0;
  int alive = 0;
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const CpuSample after = SampleCpu(doors[i].pid);
    ticks += after.ticksSeconds - before[i].ticksSeconds;
    sched += after.schedSeconds - before[i].schedSeconds;
    int status = 0;
    if (waitpid(doors[i].pid, &status, WNOHANG) == 0) ++alive;
  }
  const double percent = 100.0 * std::max(ticks, sched) / wall;
  std::printf("  idle %.0f s: %d of %d alive, %.3f %% of one core in all (utime+stime %.3f %%)\n",
              wall, alive, count, percent, 100.0 * ticks / wall);
  const bool met = alive == count && atMenu == count && percent < kManyIdleGoalPercent;
  std::printf("  goal: all alive, under %.0f %% in all %s\n", kManyIdleGoalPercent,
              met ? "MET" : "NOT MET");
  for (Child& d : doors) {
    kill(d.pid, SIGKILL);
    WaitExit(d);
  }
  std::system(("rm -rf '" + root + "'").c_str());
  return met;
}

// A door directory for a remote caller on COM1 (the demo's caller is local).
std::string MakeRemoteDoor() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bsXXXXXX";
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const std::string dir = std::string(made) + "/door";
  mkdir(dir.c_str(), 0700);
  fixture::DoorDir door(dir);
  door.WriteUsers({{"John Smith", 1, 1, 'z'}});
  fixture::Dorinfo info;
  info.port = "COM1";
  door.WriteDorinfo(info);
  door.WriteExitInfo(fixture::ExitInfo{});
  door.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  return dir;
}

// The door's CPU in percent of one core while its caller reads nothing for seconds.
double StalledLinePercent(double seconds) {
  const std::string dir = MakeRemoteDoor();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  for (int fd : fds) {
    const int bytes = 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  const std::string program = fixture::BinPath("ansdoor");
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    dup2(fds[1], 3);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("VDOS_COM1", "fd:3", 1);
    setenv("VDOS_CONSOLE", "none", 1);
    execl(program.c_str(), program.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pollfd none{-1, 0, 0};
  poll(&none, 0, 2000);  // start-up, until the line is full and stays so
  const CpuSample before = SampleCpu(pid);
  const auto start = Clock::now();
  poll(&none, 0, static_cast<int>(seconds * 1000));
  const CpuSample after = SampleCpu(pid);
  const double wall = Since(start);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  RemoveTree(dir);
  std::printf("  ansdoor: %.3f %% of one core (utime+stime), %.4f %% (schedstat), %ld wake-ups\n",
              100.0 * (after.ticksSeconds - before.ticksSeconds) / wall,
              100.0 * (after.schedSeconds - before.schedSeconds) / wall,
              after.wakeups - before.wakeups);
  return 100.0 *
         std::max(after.ticksSeconds - before.ticksSeconds,
                  after.schedSeconds - before.schedSeconds) /
         wall;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double idleSeconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
  const int nodes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
  signal(SIGPIPE, SIG_IGN);

  // (a) Rounds alternate the baseline and the door; every door but the last is ended
  // at once with SIGKILL, on a fresh demo directory each.
  std::vector<double> trivial;
  std::vector<double> reading;  // the one-line program reading the door directory's files
  std::vector<double> toMenu;
  std::vector<double> toPrompt;
  std::vector<double> menuCpu;  // the door's processor time until its menu
  Child door;
  std::string doorDir;
  for (int round = 0; round < rounds; ++round) {
    trivial.push_back(TrivialRun());
    doorDir = MakeDemo(round);
    reading.push_back(TrivialRun(RegularFiles(doorDir)));
    door = Spawn(fixture::BinPath("ansdoor"), {doorDir}, doorDir);
    std::string seen;
    if (!ReadUntil(door, seen, kMenuMark, 30)) {
      std::fprintf(stderr, "ansdoor: no menu within 30 s; it showed %zu bytes\n", seen.size());
      std::fwrite(seen.data(), 1, seen.size(), stderr);
      kill(door.pid, SIGKILL);
      WaitExit(door);
      return 1;
    }
    toMenu.push_back(Since(door.started));
    menuCpu.push_back(SampleCpu(door.pid).schedSeconds);
    ReadUntil(door, seen, kMenuPrompt, 30);
    toPrompt.push_back(Since(door.started));
    if (round + 1 < rounds) {
      kill(door.pid, SIGKILL);
      WaitExit(door);
      RemoveTree(doorDir);
    }
  }
  const double trivialSeconds = Median(trivial);
  const double menuSeconds = Median(toMenu);
  const double readingSeconds = Median(reading);
  const double startupRatio = (menuSeconds - kDoorOwnWaitsSeconds) / readingSeconds;
  std::printf("start-up, median of %d rounds:\n", rounds);
  std::printf("  one-line program, fork to exit:     %8.2f ms\n", trivialSeconds * 1e3);
  std::printf("  the same reading the door's files:  %8.2f ms (min %.2f, max %.2f)\n",
              readingSeconds * 1e3, *std::min_element(reading.begin(), reading.end()) * 1e3,
              *std::max_element(reading.begin(), reading.end()) * 1e3);
  std::printf("  ansdoor, fork to \"%s\":      %8.2f ms (\"%s\": %.2f ms)\n", kMenuMark,
              menuSeconds * 1e3, kMenuPrompt, Median(toPrompt) * 1e3);
  std::printf("  ansdoor's processor time until then: %8.2f ms\n", Median(menuCpu) * 1e3);
  std::printf("  less its own waits (%.0f ms):        %8.2f ms (min %.2f, max %.2f)\n",
              kDoorOwnWaitsSeconds * 1e3, (menuSeconds - kDoorOwnWaitsSeconds) * 1e3,
              (*std::min_element(toMenu.begin(), toMenu.end()) - kDoorOwnWaitsSeconds) * 1e3,
              (*std::max_element(toMenu.begin(), toMenu.end()) - kDoorOwnWaitsSeconds) * 1e3);
  std::printf("  against the one-line program: %.2f\n",
              (menuSeconds - kDoorOwnWaitsSeconds) / trivialSeconds);
  std::printf("  ratio to the program reading the same files: %.2f (goal: at most %.0f) %s\n",
              startupRatio, kStartupGoal, startupRatio <= kStartupGoal ? "MET" : "NOT MET");

  const char* startupOnly = std::getenv("BENCH_DOOR_STARTUP_ONLY");
  if (startupOnly != nullptr && *startupOnly != '\0' && *startupOnly != '0') {
    kill(door.pid, SIGKILL);
    WaitExit(door);
    RemoveTree(doorDir);
    return 0;
  }

  // (b) The last door waits at its menu; the polling loop runs beside it on its own
  // thread while this one drains what the door draws.
  std::printf("idle at the menu for %.0f s:\n", idleSeconds);
  double loopPercent = 0;
  std::thread loop([&] { loopPercent = PollingLoopPercent(idleSeconds); });
  const CpuSample before = SampleCpu(door.pid);
  const auto idleStart = Clock::now();
  const std::size_t drawn = Drain(door.master, idleSeconds);
  const CpuSample after = SampleCpu(door.pid);
  const double idleWall = Since(idleStart);
  loop.join();
  const double doorPercent = 100.0 * (after.ticksSeconds - before.ticksSeconds) / idleWall;
  const double doorSchedPercent = 100.0 * (after.schedSeconds - before.schedSeconds) / idleWall;
  std::printf(
      "  ansdoor: %.3f %% of one core (utime+stime), %.4f %% (schedstat), "
      "%ld wake-ups, %zu bytes drawn\n",
      doorPercent, doorSchedPercent, after.wakeups - before.wakeups, drawn);
  std::printf("  polling loop: %.1f %% of one core\n", loopPercent);
  const double worst = std::max(doorPercent, doorSchedPercent);
  std::printf("  goal: under %.1f %% %s\n", kIdleGoalPercent,
              worst < kIdleGoalPercent ? "MET" : "NOT MET");

  // "4" quits; the closing screen takes about 5 s.
  const auto quitStart = Clock::now();
  if (write(door.master, "4", 1) != 1) std::perror("write");
  Drain(door.master, 15);  // until the door's end closes its side
  const int status = WaitExit(door);
  std::printf("ansdoor ended after \"4\" in %.1f s, exit code %d\n", Since(quitStart),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  RemoveTree(doorDir);

  std::printf("stalled line for %.0f s (a caller who stops reading):\n", idleSeconds);
  double stalledLoopPercent = 0;
  std::thread stalledLoop([&] { stalledLoopPercent = PollingLoopPercent(idleSeconds); });
  const double stalled = StalledLinePercent(idleSeconds);
  stalledLoop.join();
  std::printf("  polling loop: %.1f %% of one core\n", stalledLoopPercent);
  std::printf("  goal: under %.1f %% %s\n", kIdleGoalPercent,
              stalled >= 0 && stalled < kIdleGoalPercent ? "MET" : "NOT MET");

  ManyDoors(nodes, idleSeconds);
  return 0;
}
