// The packet download: the mailbox listing and the caller's strikes (PacketTable), the
// transfer list answer.bew, the transfer through the command interpreter (or the
// local-mode copy), and the deletion of the packets once they were sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/short_string.h"

namespace door::packets {

constexpr std::size_t kPacketTableSize = 25;
constexpr char kTransferList[] = "answer.bew";
constexpr char kTransferLock[] = "answer.lck";

struct DownloadState {
  // Entries 1-25 at indexes 0-24; an empty entry is struck.
  std::array<kit::ShortString<12>, kPacketTableSize> PacketTable;
  int Count = 0;
  bool TransferOk = false;
  bool LogOffWhenDone = false;
};
// One part of the door's state (door/door_state.h).
DownloadState& Download();

// Lists the mailbox, lets the caller strike packets, writes answer.bew and sends the
// rest. May end the program through HangUp (reason 10).
void DownloadPackets();
// Remote mode: the protocol (from the record or asked), the log-off question, the
// transfer. Sets LogOffWhenDone and TransferOk.
void ChooseProtocol();
// Local mode: one "copy" per answer.bew line into CopyDir. Sets TransferOk.
void CopyPackets();
// *B / *b: the connection speed (the leading digits of the drop file's speed text);
// *P / *p: the port counted from 1; any other "*x" and a final "*" vanish.
std::string ExpandCommand(std::string_view commandTemplate);
// What the sysop is told of an answer.cfg line that cannot work, before it is used as
// specified: an empty line (and why: answer.cfg missing or short), or a command whose
// program is not found as the command interpreter would look for it.
void TellEmptyConfigLine(int line, std::string_view what);
void TellUnworkableCommand(int line, std::string_view what, std::string_view commandLine);
// Runs the line through COMSPEC with the door swapped out; TransferOk := result 0.
void RunShellCommand(std::string_view commandLine);

// Where RunShellCommand hands its call: the launcher's RunCommand, alone in
// transfer_shell.cpp so that the door's tests link a recorder in its place.
uint16_t RunTransferShell(std::string_view program, std::string_view tail, uint16_t storeFlags,
                          uint16_t neededParagraphs, bool passEnvironment);

// The door directory's transfer lock (answer.lck): one node at a time lists, sends and
// deletes. Take waits, with the watchdog running, while another node holds it; false
// when the lock file cannot be opened or locked.
class TransferLock {
 public:
  TransferLock() = default;
  TransferLock(const TransferLock&) = delete;
  TransferLock& operator=(const TransferLock&) = delete;
  ~TransferLock();

  bool Take();
  void Release();

 private:
  uint16_t handle_ = 0;
  bool open_ = false;
};

// answer.bew, created empty when the download starts and held open until the list is
// written. A failure to create or write it is kept (and the sysop told), so nothing is
// sent from a list that may not hold what the caller chose.
class TransferListWriter {
 public:
  TransferListWriter() = default;
  TransferListWriter(const TransferListWriter&) = delete;
  TransferListWriter& operator=(const TransferListWriter&) = delete;
  ~TransferListWriter();

  bool Create();
  void WriteLine(std::string_view line);  // the line and CR LF
  // True when the file was created and every line was written whole and it closed.
  bool Close();

 private:
  uint16_t handle_ = 0;
  bool open_ = false;
  bool ok_ = false;
  std::string text_;  // the lines, written at Close
};
// For what the sysop is told: the host path of a file the door names in DOS form, and
// that path with the host's reason for a failure (DOS's when the host gave none).
std::string HostFileName(std::string_view dosPath);
std::string FailureText(std::string_view dosPath, uint16_t dosError);
// The line of a packet: "answ" + HexText(UserNumber) + "\" + name.
std::string TransferLine(std::string_view packetName);
// The lines of answer.bew; false when it could not be read.
bool ReadTransferList(std::vector<std::string>& lines);
// True for a line that names a file of this caller's mailbox: the mailbox, one "\" and
// a plain 8.3 file name.
bool IsCallerPacketPath(std::string_view line);
// Deletes what answer.bew lists, only where the line names the caller's own mailbox.
void DeleteListedPackets();

}  // namespace door::packets
