// Host-side construction of door directories.
#include "support/fixture.h"

#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "userfile/user_number.h"
#include "userfile/user_record.h"

namespace fs = std::filesystem;

namespace fixture {

// Builds a door directory on the host, file by file. Paths are taken relative to the directory
// through Host, and most writers assemble the whole content in memory and pass it to WriteFile,
// while WriteManyUsers streams its records straight to users.dat. Both user writers get their
// bytes from MakeRecord, where the record's position selects the filler. The destructor deletes
// the directory only when the object made it as a temporary one.
std::vector<uint8_t> MakeRecord(const User& user, uint32_t index) {
  std::vector<uint8_t> record(userfile::kRecordSize);
  for (std::size_t k = 0; k < record.size(); ++k) {
    // The filler depends on record and offset, so a misplaced byte shows: record 0 starts with
    // 5Ah, and record 1 at offset 2 holds 131 + 14 + 90 = 235 (EBh). The named fields overwrite it
    // below, so they must come later.
    record[k] = static_cast<uint8_t>((index * 131u + k * 7u + 0x5Au) & 0xFF);
  }
  // The name is stored behind a single length byte, hence the cut at 255. "Ann Other" writes 9 and
  // nine characters; what follows keeps its filler, and so does the whole text area for an empty
  // name.
  const std::size_t length = std::min<std::size_t>(user.name.size(), 255);
  record[userfile::kAccountNameOffset] = static_cast<uint8_t>(length);
  for (std::size_t k = 0; k < length; ++k) {
    record[userfile::kAccountNameOffset + 1 + k] = static_cast<uint8_t>(user.name[k]);
  }
  record[userfile::kProtocolLetterOffset] = user.protocolLetter;
  record[userfile::kDoorActivatedOffset] = user.doorActivated;
  record[userfile::kVacationMailOffset] = user.vacationMail;
  return record;
}

DoorDir::DoorDir() : temporary_(true) {
  // "A" and six more letters or digits: a valid 8.3 name, so the programs reach the
  // directory through DOS paths too.
  std::string pattern = (fs::temp_directory_path() / "AXXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and path_ is set only once
  // the directory exists.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// temporary_ stays false here, which makes the destructor leave the directory and its files in
// place.
DoorDir::DoorDir(std::string path) : path_(std::move(path)) {
  fs::create_directories(path_);
}

DoorDir::~DoorDir() {
  if (!temporary_) return;
  // File system errors land in this variable, because an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  // Read-only entries made by tests must not keep the directory alive.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added before the iterator steps on, so a subdirectory closed to its owner can be
    // entered by the next increment.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The loop visits only what lies below path_, so the directory itself needs its own call.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void DoorDir::WriteFile(const std::string& relative, const std::string& bytes) {
  const fs::path target = Host(relative);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One test covers both steps: a failed open also leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

// An empty file and an unreadable one both give ""; DoorDir::Exists tells a missing file apart.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string DoorDir::ReadFile(const std::string& relative) const {
  return ReadHostFile(Host(relative));
}

bool DoorDir::Exists(const std::string& relative) const {
  return fs::exists(Host(relative));
}

void DoorDir::MakeDir(const std::string& relative) {
  fs::create_directories(Host(relative));
}

void DoorDir::WriteUsers(const std::vector<User>& users) {
  std::string bytes;
  bytes.reserve(users.size() * userfile::kRecordSize);
  for (uint32_t i = 0; i < users.size(); ++i) {
    const auto record = MakeRecord(users[i], i);
    bytes.append(record.begin(), record.end());
  }
  WriteFile("users.dat", bytes);
}

void DoorDir::WriteManyUsers(uint32_t count, uint32_t vacationEvery) {
  std::ofstream out(Host("users.dat"), std::ios::binary | std::ios::trunc);
  for (uint32_t i = 0; i < count; ++i) {
    User user{"User " + std::to_string(i + 1)};
    // i counts from 0, so the first record is always among those marked: 10 records with every 4th
    // give "User 1", "User 5" and "User 9". The zero test comes first to keep the remainder from
    // dividing by zero.
    user.vacationMail = (vacationEvery != 0 && i % vacationEvery == 0) ? 1 : 0;
    const auto record = MakeRecord(user, i);
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
  }
  if (!out) throw std::runtime_error("cannot write users.dat");
}

std::string DoorDir::MakeMailbox(uint32_t userNumber, const std::vector<Packet>& packets) {
  const std::string dir = userfile::MailboxDirectory(userNumber);
  // Made explicitly so that an empty packet list still leaves a mailbox directory.
  MakeDir(dir);
  for (const Packet& packet : packets) {
    std::string body(packet.size, 'P');
    WriteFile(dir + "/" + packet.name, body);
  }
  return dir;
}

bool DoorDir::SetDosAttributes(const std::string& relative, uint8_t attributes) {
  char value[8];
  // The attribute is stored as hex text: 6 becomes "0x6", and the longest value, "0xff", fits with
  // its terminator.
  std::snprintf(value, sizeof value, "0x%x", attributes);
  return setxattr(Host(relative).c_str(), "user.DOSATTRIB", value,
                  std::char_traits<char>::length(value), 0) == 0;
}

void DoorDir::WriteAnswerCfg(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFile("answer.cfg", text);
}

void DoorDir::WriteDorinfo(const Dorinfo& info, const std::string& lineEnd,
                           const std::string& name) {
  // The reader knows these fields by line position alone, so the order is fixed and an empty field
  // still takes up its line.
  const std::string lines[] = {info.bbsName, info.sysopFirst, info.sysopLast, info.port,
                               info.baud,    info.unused,     info.userFirst, info.userLast,
                               info.city,    info.graphics,   info.security,  info.minutes};
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  WriteFile(name, text);
}

Dorinfo RemoteDorinfo() {
  Dorinfo info;
  info.port = "COM1";
  return info;
}

void DoorDir::WriteCall(const Dorinfo& info, const std::string& lineEnd) {
  WriteDorinfo(info, lineEnd);
  WriteExitInfo(ExitInfo{});
}

void DoorDir::WriteExitInfo(const ExitInfo& info, const std::string& name) {
  std::string record(2363, '\0');
  for (int k = 0; k < 4; ++k) record[677 + k] = static_cast<char>(info.flags[k]);
  // Low byte first: 24 is stored as 18h 00h, 300 as 2Ch 01h.
  record[723] = static_cast<char>(info.screenLength & 0xFF);
  record[724] = static_cast<char>(info.screenLength >> 8);
  WriteFile(name, record);
}

void DoorDir::WriteDoorSys(const std::vector<std::string>& lines, const std::string& lineEnd) {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  WriteFile("DOOR.SYS", text);
}

std::vector<std::string> DefaultAnswerCfg() {
  // The transfer lines name the project's helper, which a sysop finds on PATH.
  return {"C:\\KIVO\\OUT\\",          "PKT",
          "anssend /X <COM*P >COM*P", "anssend /Y <COM*P >COM*P",
          "anssend /Z <COM*P >COM*P", "C:\\TMP\\"};
}

}  // namespace fixture
