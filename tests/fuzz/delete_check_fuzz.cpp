// Fuzzes the check that decides which answer.bew lines name packets to delete after a
// transfer, and the deletion itself. answer.bew lies in the door directory where anyone
// with access may change it; the door directory here holds the caller's mailbox, other
// callers' mailboxes, a sub-directory and a link inside the caller's mailbox, and the
// door's own files. Property: nothing outside the caller's own mailbox is ever selected
// or deleted; a selected line names an entry directly inside that mailbox.
//
// Input: byte 0 the caller's user number (1-3), the rest answer.bew.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/download.h"
#include "door/user_lookup.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "scratch_dir.h"
#include "userfile/user_number.h"

namespace {

namespace fs = std::filesystem;

std::string gDir;

// Files beside the mailboxes' packets: the door's own and those in sub-directories.
const std::vector<std::string> kOutside = {"users.dat",
                                           "answer.cfg",
                                           "PKT.SU1",
                                           "answ0001/SUB/PKT.SU1",
                                           "answ0002/SUB/PKT.SU1",
                                           "answ0003/SUB/PKT.SU1",
                                           "OTHER/PKT.SU1"};
// The packets of every mailbox; only the caller's may go.
const std::vector<std::string> kPackets = {"PKT.SU1", "PKT.MO2", "pkt.tu3", "OLD"};

void Build() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(gDir, ignored)) fs::remove_all(entry, ignored);
  for (const char* dir : {"answ0001/SUB", "answ0002/SUB", "answ0003/SUB", "OTHER"}) {
    fs::create_directories(gDir + "/" + dir);
  }
  for (const std::string& name : kOutside) std::ofstream(gDir + "/" + name) << name;
  for (uint32_t n = 1; n <= 3; ++n) {
    const std::string box = gDir + "/" + userfile::MailboxDirectory(n);
    for (const std::string& name : kPackets) std::ofstream(box + "/" + name) << name;
    // A link in the mailbox: deleting it removes the link, never its target.
    fs::create_symlink(gDir + "/users.dat", box + "/LINK.PKT", ignored);
  }
  platform::dos::detail::ForgetAll();
}

bool DirectlyInside(const std::string& host, const std::string& mailbox) {
  const fs::path path = fs::path(host).lexically_normal();
  std::error_code ignored;
  return fs::equivalent(path.parent_path(), mailbox, ignored) &&
         !fs::is_directory(fs::symlink_status(path));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = fuzzsupport::MakeScratchDir("dc");
  if (chdir(gDir.c_str()) != 0) std::abort();
  platform::dos::Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Build();
  const uint32_t caller = 1 + data[0] % 3;
  door::Caller().UserNumber = caller;
  const std::string mailbox = gDir + "/" + userfile::MailboxDirectory(caller);
  const std::string list(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ofstream(gDir + "/answer.bew", std::ios::binary | std::ios::trunc) << list;

  std::vector<std::string> lines;
  if (door::packets::ReadTransferList(lines)) {
    for (const std::string& line : lines) {
      if (!door::packets::IsCallerPacketPath(line)) continue;
      std::string host;
      if (platform::dos::HostPath(line, host) != platform::kDosOk) std::abort();
      if (!DirectlyInside(host, mailbox)) std::abort();
    }
  }
  door::packets::DeleteListedPackets();
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
  };
  for (const std::string& line : lines) {
    for (const std::string& name : kPackets) {
      if (upper(line) == upper(userfile::MailboxDirectory(caller) + "\\" + name) &&
          fs::exists(mailbox + "/" + name)) {
        std::abort();  // the caller's own packet, listed plainly, was kept
      }
    }
  }
  for (const std::string& name : kOutside) {
    if (!fs::exists(gDir + "/" + name)) std::abort();
  }
  for (uint32_t n = 1; n <= 3; ++n) {
    if (n == caller) continue;
    const std::string box = gDir + "/" + userfile::MailboxDirectory(n);
    for (const std::string& name : kPackets) {
      if (!fs::exists(box + "/" + name)) std::abort();
    }
    if (!fs::is_symlink(box + "/LINK.PKT")) std::abort();
  }
  if (!fs::is_directory(mailbox + "/SUB")) std::abort();
  door::Caller().UserNumber = 0;
  return 0;
}
