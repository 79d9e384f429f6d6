// Fixture builder for tests, benchmarks and the demo: a door directory on the host with
// users.dat, mailbox directories, answer.cfg, drop files and EXITINFO.BBS. Every record
// byte that is not a named field carries recognisable filler, so tests can prove that a
// rewrite leaves those bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct User {
  std::string name;
  uint8_t vacationMail = 0;
  uint8_t doorActivated = 0;
  uint8_t protocolLetter = 0;
};

// The record of user index (counted from 0) with its filler and fields.
std::vector<uint8_t> MakeRecord(const User& user, uint32_t index);

struct Packet {
  std::string name;
  std::size_t size = 100;
};

struct Dorinfo {
  std::string bbsName = "Demo BBS";
  std::string sysopFirst = "SAM";
  std::string sysopLast = "SYSOP";
  std::string port = "COM0";
  std::string baud = "38400 BAUD,N,8,1";
  std::string unused = "0";
  std::string userFirst = "JOHN";
  std::string userLast = "SMITH";
  std::string city = "Springfield";
  std::string graphics = "1";
  std::string security = "100";
  std::string minutes = "60";
};

// The drop file of a remote caller on COM1, as a BBS writes it for a call.
Dorinfo RemoteDorinfo();

struct ExitInfo {
  uint8_t flags[4] = {0, 0, 0, 0};
  uint16_t screenLength = 24;
};

class DoorDir {
 public:
  // A new temporary directory, removed again when the object goes.
  DoorDir();
  // An existing or new directory at path, kept.
  explicit DoorDir(std::string path);
  ~DoorDir();
  DoorDir(const DoorDir&) = delete;
  DoorDir& operator=(const DoorDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Host(const std::string& relative) const { return path_ + "/" + relative; }

  void WriteUsers(const std::vector<User>& users);
  // users.dat of count records named "User <n>" with vacation mail on for every
  // vacationEvery-th record (0: none).
  void WriteManyUsers(uint32_t count, uint32_t vacationEvery);
  void WriteFile(const std::string& relative, const std::string& bytes);
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative);
  // Mailbox directory of a user number (answXXXX) holding these packets.
  std::string MakeMailbox(uint32_t userNumber, const std::vector<Packet>& packets = {});
  // Marks a file or directory hidden/system through user.DOSATTRIB; false when the file
  // system has no user extended attributes.
  bool SetDosAttributes(const std::string& relative, uint8_t attributes);

  void WriteAnswerCfg(const std::vector<std::string>& lines);
  void WriteDorinfo(const Dorinfo& info, const std::string& lineEnd = "\r\n",
                    const std::string& name = "DORINFO1.DEF");
  void WriteExitInfo(const ExitInfo& info, const std::string& name = "EXITINFO.BBS");
  // DORINFO1.DEF of info and a default EXITINFO.BBS: the drop files a BBS leaves for a call.
  void WriteCall(const Dorinfo& info = RemoteDorinfo(), const std::string& lineEnd = "\r\n");
  void WriteDoorSys(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n");

 private:
  std::string path_;
  bool temporary_ = false;
};

// The answer.cfg of the demo and the end-to-end tests.
std::vector<std::string> DefaultAnswerCfg();

// The whole content of a host file ("" when it cannot be read).
std::string ReadHostFile(const std::string& path);

}  // namespace fixture
