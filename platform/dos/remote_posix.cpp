// IOCTL "is remote" (4409h, 440Ah): whether a handle's file or a drive lies on a network
// file system, from the file system's magic number, and for FUSE mounts from the
// mount's type in /proc/self/mountinfo (sshfs is remote, a local FUSE archive is not).
// Also whether a drive can be written at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/handles.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

constexpr uint32_t kFuseMagic = 0x65735546;

constexpr std::array<uint32_t, 11> kNetworkMagic = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x01021997,  // 9P (host shares of virtual machines)
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // CODA
    0x564C,      // NCP
    0x00C36400,  // Ceph
    0x013111A8,  // IBM GPFS
};

// FUSE file systems whose data lives on another machine.
constexpr std::array<std::string_view, 12> kNetworkFuse = {
    "fuse.sshfs",     "fuse.rclone",   "fuse.s3fs",      "fuse.gcsfuse",
    "fuse.curlftpfs", "fuse.smbnetfs", "fuse.glusterfs", "fuse.davfs",
    "fuse.ceph-fuse", "fuse.afpfs",    "fuse.goofys",    "fuse.sshfs-fuse",
};

std::string MountType(dev_t dev) {
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[8192];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  char want[32];
  std::snprintf(want, sizeof want, "%u:%u", major(dev), minor(dev));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // "36 35 98:0 /root /mnt opts - fstype source opts"
    size_t a = line.find(' ');
    size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    if (c == std::string_view::npos || line.substr(b + 1, c - b - 1) != want) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::string_view rest = line.substr(dash + 3);
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return {};
}

bool Remote(const struct statfs& fs, const struct stat& st) {
  auto magic = static_cast<uint32_t>(fs.f_type);
  for (uint32_t m : kNetworkMagic) {
    if (m == magic) return true;
  }
  if (magic != kFuseMagic) return false;
  std::string type = MountType(st.st_dev);
  for (std::string_view t : kNetworkFuse) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace

uint16_t IsRemoteHandle(DosHandle handle, bool& remote) {
  int fd = HostFdOf(handle);
  if (fd < 0) return kDosInvalidHandle;
  bool device = false;
  IsDevice(handle, device);
  struct statfs fs {};
  struct stat st {};
  remote = !device && fstatfs(fd, &fs) == 0 && fstat(fd, &st) == 0 && Remote(fs, st);
  return kDosOk;
}

uint16_t IsRemoteDrive(uint8_t drive, bool& remote) {
  char letter = drive == 0 ? detail::CurrentDriveLetter() : static_cast<char>('A' + drive - 1);
  if (drive > 26 || !detail::DriveMapped(letter)) return kDosInvalidDrive;
  // C: spans the whole host, so its root says little: the drive's current directory
  // is where the program's files are.
  std::string root = detail::JoinHost(letter, detail::CurrentDirs(letter));
  struct statfs fs {};
  struct stat st {};
  if (statfs(root.c_str(), &fs) != 0 || stat(root.c_str(), &st) != 0) return kDosInvalidDrive;
  remote = Remote(fs, st);
  return kDosOk;
}

uint16_t IsReadOnlyDrive(uint8_t drive, bool& readOnly) {
  char letter = drive == 0 ? detail::CurrentDriveLetter() : static_cast<char>('A' + drive - 1);
  if (drive > 26) return kDosInvalidDrive;
  if (detail::InterpreterDrive(letter)) {
    readOnly = true;
    return kDosOk;
  }
  if (!detail::DriveMapped(letter)) return kDosInvalidDrive;
  std::string root = detail::JoinHost(letter, detail::CurrentDirs(letter));
  struct statvfs vfs {};
  if (statvfs(root.c_str(), &vfs) != 0) return kDosInvalidDrive;
  readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  return kDosOk;
}

}  // namespace platform::dos
