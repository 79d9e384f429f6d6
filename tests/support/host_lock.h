// Another node's lock in tests: a region of a file locked from the test's own open file
// (an open-file-description lock, as the programs take), and a look at /proc/locks to
// see when a program has come to wait for it, so no test guesses with a pause.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace testsupport {

inline int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// True while a request for a lock on the file waits (a "->" line of /proc/locks).
inline bool SomeoneWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string field = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(field) != std::string::npos) return true;
  }
  return false;
}

// Until someone waits for a lock on the file, at most timeoutMs; false when nobody came
// to wait, also as soon as ended() says the program it waits for has ended without.
inline bool AwaitWaiterOn(ino_t inode, const std::function<bool()>& ended, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!SomeoneWaitsOn(inode)) {
    if (NowMs() > deadline || (ended && ended())) return false;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 5);  // another process's progress: bounded by the deadline
  }
  return true;
}

// The same for a child process, which can still be reaped afterwards.
inline bool AwaitWaiterOn(ino_t inode, pid_t pid, int timeoutMs) {
  return AwaitWaiterOn(
      inode,
      [pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
      },
      timeoutMs);
}

class HostLock {
 public:
  HostLock(const std::string& path, off_t offset, off_t length) : offset_(offset), length_(length) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0) inode_ = st.st_ino;
    struct flock region = Region(F_WRLCK);
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &region) == 0;
  }
  ~HostLock() {
    if (fd_ >= 0) close(fd_);
  }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  bool held() const { return held_; }
  void Release() {
    struct flock region = Region(F_UNLCK);
    fcntl(fd_, F_OFD_SETLK, &region);
    held_ = false;
  }
  // True while a request for a lock on this file waits.
  bool SomeoneWaits() const { return SomeoneWaitsOn(inode_); }
  bool AwaitWaiter(const std::function<bool()>& ended, int timeoutMs) const {
    return AwaitWaiterOn(inode_, ended, timeoutMs);
  }
  bool AwaitWaiter(pid_t pid, int timeoutMs) const { return AwaitWaiterOn(inode_, pid, timeoutMs); }

 private:
  struct flock Region(short type) const {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = offset_;
    region.l_len = length_;
    return region;
  }

  int fd_ = -1;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  off_t length_ = 0;
  bool held_ = false;
};

}  // namespace testsupport
