// The BBS's multi-node files: the system directory from RA / QUICK, USERON.BBS node
// records in the four layouts (byte buffers read at fixed offsets, little-endian), this
// caller's node, and the RAXIT semaphore.
#include "kit/multinode.h"

#include <array>
#include <vector>

#include "kit/debug_log.h"
#include "kit/dropfile.h"
#include "kit/exit.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/termination.h"
#include "kit/text_ops.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

// Finds out who is on which node by reading USERON.BBS in the layouts that the session flags
// select, and ends the door when its semaphore file exists. LineInfo tries the selected layouts in
// a fixed order; ReadUseron opens the file in the directory GetSysDir gives, reads one record and
// closes it, and CopyRecord turns the bytes into a NodeLine through the kLayouts offsets. MaxNodes
// takes the same path with a marker in Name to get a record count, and GetNode uses both to search
// for the caller. The session flags must be set first, and GetSysDir can clear them.
constexpr std::size_t kSysDirLimit = 45;
constexpr uint32_t kWarningDelayMs = 2000;
constexpr char kBullet = '\xFE';
constexpr uint8_t kRecordOpenMode = platform::openmode::kReadWrite | platform::openmode::kDenyNone;

// The values index kLayouts, so both must keep the same order.
enum class Layout { kRa200, kRa110, kQbbs276, kQbbs275 };

// Offsets of a USERON.BBS record; kNone where the layout has no such field.
constexpr int kNone = -1;
// Optional offsets must be compared with kNone before use, since -1 cast to size_t would index far
// outside the record.
struct RecordLayout {
  uint32_t size;
  int name;
  int handle;
  int line;
  int speed;
  int city;
  int statusCode;
  int attributes;
  int statusText;
  int extraFlag;
};

constexpr std::array<RecordLayout, 4> kLayouts = {{
    {214, 0, 36, 72, 73, 75, 101, 102, 103, kNone},       // RemoteAccess 2.00
    {104, 0, 36, 72, 73, 75, 102, 103, kNone, 101},       // RemoteAccess 1.1x
    {113, 0, 36, 72, 73, 75, 103, kNone, kNone, 101},     // QuickBBS 2.76
    {66, 0, kNone, 36, 37, 39, kNone, kNone, kNone, 65},  // QuickBBS 2.75
}};

// Status texts, indexed by the record's status code.
constexpr std::array<const char*, 8> kRaStatus = {
    "Browsing  ", "File Xfer ", "Messages  ", "Door      ",
    "Sysop Chat", "Ans Q'nre ", "User Chat ", "New User  ",
};
constexpr std::array<const char*, 15> kQbbsStatus = {
    "Browsing  ", "Door      ", "CBV       ", "Read Msgs ", "Write Msgs",
    "Sysop Chat", "User Chat ", "Ans Q'nre ", "View Text ", "Download  ",
    "Upload    ", "List Files", "FileSearch", "Login     ", "Logout    ",
};
constexpr uint8_t kRaOwnStatusText = 255;
constexpr uint8_t kRa110UserChat = 6;
constexpr uint8_t kRa110StatusTexts = 6;  // codes 6 and 7 have no text in 1.1x

// Qbbs280Mode has no layout here, so on its own it selects no record to read, although GetSysDir
// counts it.
bool SelectionOn(Layout layout) {
  const DoorSession& s = Session();
  switch (layout) {
    case Layout::kRa200:
      return s.Ra200Mode;
    case Layout::kRa110:
      return s.Ra110Mode;
    case Layout::kQbbs276:
      return s.Qbbs276Mode;
    case Layout::kQbbs275:
      return s.Qbbs275Mode;
  }
  return false;
}

// A length-prefixed text of at most capacity characters at offset.
std::string RecordText(const std::vector<uint8_t>& record, int offset, std::size_t capacity) {
  // The byte at offset is the length and the text follows it. Clamping keeps a damaged length from
  // running into the next field: a name at 0 with capacity 35 ends at byte 35, just before the
  // handle at 36.
  const auto start = static_cast<std::size_t>(offset);
  std::size_t length = record[start];
  if (length > capacity) length = capacity;
  return std::string(reinterpret_cast<const char*>(record.data()) + start + 1, length);
}

bool Bit(uint8_t value, int bit) {
  return ((value >> bit) & 1) != 0;
}

void CopyRecord(Layout layout, const std::vector<uint8_t>& record, uint8_t node, NodeLine& line) {
  const RecordLayout& at = kLayouts[static_cast<std::size_t>(layout)];
  line.Name = RecordText(record, at.name, 35);
  line.Handle = at.handle == kNone ? line.Name.str() : RecordText(record, at.handle, 35);
  line.Line = record[static_cast<std::size_t>(at.line)];
  // Low byte first: 0x80 then 0x25 gives 0x2580, which is 9600.
  line.Baud = static_cast<uint16_t>(record[static_cast<std::size_t>(at.speed)] |
                                    (record[static_cast<std::size_t>(at.speed) + 1] << 8));
  line.City = RecordText(record, at.city, 25);
  const uint8_t code = at.statusCode == kNone ? 0 : record[static_cast<std::size_t>(at.statusCode)];
  const uint8_t attributes =
      at.attributes == kNone ? 0 : record[static_cast<std::size_t>(at.attributes)];
  const bool extraFlag =
      at.extraFlag != kNone && record[static_cast<std::size_t>(at.extraFlag)] != 0;

  const DoorSession& s = Session();
  const std::string nodeText = IntText(static_cast<int16_t>(node));
  switch (layout) {
    case Layout::kRa200:
      // A code outside the table leaves Status as it was, blank after LineInfo's reset; code 255
      // takes the text stored in the record instead.
      if (code < kRaStatus.size()) line.Status = kRaStatus[code];
      if (code == kRaOwnStatusText) line.Status = RecordText(record, at.statusText, 20);
      line.Bit0 = Bit(attributes, 0);
      line.Bit1 = Bit(attributes, 1);
      line.Bit2 = Bit(attributes, 2);
      line.Bit3 = Bit(attributes, 3);
      line.Bit6 = Bit(attributes, 6);
      line.MsgFile = FileExists(s.SemaphoreDir + "node" + nodeText + ".ra");
      break;
    case Layout::kRa110:
      if (code < kRa110StatusTexts) line.Status = kRaStatus[code];
      line.Bit0 = Bit(attributes, 0);
      line.Bit3 = extraFlag;
      // This layout derives Bit6 from the status code, where 2.00 reads it from the attributes.
      line.Bit6 = code == kRa110UserChat;
      line.MsgFile = FileExists(s.SemaphoreDir + "node" + nodeText + ".ra");
      break;
    case Layout::kQbbs276:
      if (code < kQbbsStatus.size()) line.Status = kQbbsStatus[code];
      line.Bit3 = extraFlag;
      line.Bit6 = false;
      line.MsgFile = FileExists(GetSysDir() + "node0" + nodeText + ".dat");
      break;
    case Layout::kQbbs275:
      line.Bit3 = extraFlag;
      // A record without a name keeps the value Bit6 already had, which is true after LineInfo's
      // reset.
      if (!line.Name.empty()) line.Bit6 = false;
      line.MsgFile = FileExists(GetSysDir() + "node0" + nodeText + ".dat");
      break;
  }
}

// One layout's pass of LineInfo; false when the file gave nothing (LineInfo returns).
bool ReadUseron(Layout layout, bool maxNodesRequest, uint8_t node, NodeLine& line) {
  const RecordLayout& at = kLayouts[static_cast<std::size_t>(layout)];
  platform::DosHandle handle = 0;
  if (platform::dos::Open(GetSysDir() + "useron.bbs", kRecordOpenMode, handle) !=
      platform::kDosOk) {
    return false;
  }
  uint32_t size = 0;
  // A count request returns false even when it succeeds, which makes LineInfo stop after the first
  // selected layout. A failed open or seek leaves Line at -1; an empty file gives 0.
  if (maxNodesRequest) {
    const uint16_t result = platform::dos::Seek(handle, 0, platform::SeekOrigin::kEnd, size);
    platform::dos::Close(handle);
    if (result == platform::kDosOk) {
      // The division drops a partial last record: 500 bytes of 214-byte records count as 2. The
      // cap keeps the cast to int16_t from turning negative.
      const uint32_t records = size / at.size;
      line.Line = static_cast<int16_t>(records > 0x7FFF ? 0x7FFF : records);
    }
    return false;
  }
  std::vector<uint8_t> record(at.size);
  uint32_t position = 0;
  uint32_t done = 0;
  // Node 0 is refused before it can give a negative offset; node 3 in the 104-byte layout starts
  // at 208. A read past the end can succeed with fewer bytes, so the count is checked too.
  const bool ok = node >= 1 &&
                  platform::dos::Seek(handle, static_cast<int64_t>(node - 1) * at.size,
                                      platform::SeekOrigin::kStart, position) == platform::kDosOk &&
                  platform::dos::Read(handle, record.data(), at.size, done) == platform::kDosOk &&
                  done == at.size;
  platform::dos::Close(handle);
  if (!ok) return false;
  CopyRecord(layout, record, node, line);
  return true;
}

}  // namespace

std::string GetSysDir() {
  DoorSession& s = Session();
  const bool raOn = s.Ra110Mode || s.Ra200Mode;
  const bool quickOn = s.Qbbs275Mode || s.Qbbs276Mode || s.Qbbs280Mode;
  std::string dir;
  if (raOn) dir = platform::dos::GetEnv("RA").substr(0, kSysDirLimit);
  // With both families on, QUICK replaces the RA directory even when QUICK is empty, and that case
  // then leads to the warning below.
  if (quickOn) dir = platform::dos::GetEnv("QUICK").substr(0, kSysDirLimit);
  if (dir.empty()) {
    const bool warn = (quickOn && platform::dos::GetEnv("QUICK").empty()) ||
                      (raOn && platform::dos::GetEnv("RA").empty());
    if (warn) {
      LocalDisplayNoCrLf(0, 15, 0, std::string(1, kBullet) + " WARNING!  Environment Variable ");
      if (quickOn) LocalDisplayNoCrLf(0, 14, 0, "QUICK ");
      if (raOn) LocalDisplayNoCrLf(0, 14, 0, "RA ");
      LocalDisplayCrLf(0, 15, 0, "is not set.");
      LocalDisplayCrLf(0, 13, 1,
                       std::string(1, kBullet) + " Multi-Node FUNCTIONs have been disabled!");
      platform::console::Delay(kWarningDelayMs);
      // Clearing the flags keeps later calls from warning and waiting again, and makes SelectionOn
      // false for each layout still to come.
      s.Ra110Mode = false;
      s.Ra200Mode = false;
      s.Qbbs275Mode = false;
      s.Qbbs276Mode = false;
      s.Qbbs280Mode = false;
      s.MultiNode = false;
    }
    dir = ".\\";
  }
  // Callers append file names directly to this result.
  return LocateDir(dir).substr(0, kSysDirLimit);
}

void LineInfo(NodeLine& line, uint8_t node) {
  DebugLog("LineInfo Begin");
  // Must be read before the reset on the next statement wipes Name.
  const bool maxNodesRequest = line.Name == "MAXNODES";
  line = NodeLine{};
  constexpr std::array<Layout, 4> kOrder = {Layout::kRa200, Layout::kRa110, Layout::kQbbs276,
                                            Layout::kQbbs275};
  for (Layout layout : kOrder) {
    if (!SelectionOn(layout)) continue;
    // With several layouts selected, a later pass writes over the fields of an earlier one; the
    // first failure ends the loop and keeps what is there.
    if (!ReadUseron(layout, maxNodesRequest, node, line)) return;
  }
}

int16_t MaxNodes() {
  DebugLog("MaxNodes Begin");
  NodeLine line;
  line.Name = "MAXNODES";
  LineInfo(line, 1);
  DebugLog("MaxNodes = " + IntText(line.Line));
  DebugLog("MaxNodes End");
  return line.Line;
}

int16_t GetNode() {
  const DoorSession& s = Session();
  DebugLog("GetNode - THISNODE = " + s.NodeText);
  int errorPos = 0;
  const int16_t given = ValInt(s.NodeText, errorPos);
  // Only a clean number from 2 up is believed; 1 or unreadable text goes on to the search by name.
  if (errorPos == 0 && given >= 2) {
    DebugLog("Shortcut - Leaving GetNode");
    return given;
  }
  DebugLog("Checking UserOn.BBS");
  if (!(s.Ra200Mode || s.Ra110Mode || s.Qbbs275Mode || s.Qbbs276Mode) || !s.MultiNode) return 1;
  const std::string wanted = UpCaseText(s.UserName);
  // Node numbers are 8-bit; a longer USERON.BBS holds no further nodes.
  const int16_t last = MaxNodes();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never leave the loop.
  for (int node = 1; node <= last && node <= 255; ++node) {
    NodeLine line;
    LineInfo(line, static_cast<uint8_t>(node));
    if (UpCaseText(line.Name) == wanted) return static_cast<int16_t>(node);
  }
  // Also reached when the file is empty or could not be opened, as MaxNodes then gives 0 or -1 and
  // the loop never runs.
  return -1;
}

void RaxitCheckSemaphore() {
  const DoorSession& s = Session();
  if (!((s.Ra200Mode || s.Ra110Mode) && s.RaxitCheck)) return;
  // The node number in decimal without leading zeros, as in the node message files.
  int errorPos = 0;
  const int16_t node = ValInt(s.NodeText, errorPos);
  const std::string nodePart = errorPos == 0 ? IntText(node) : s.NodeText.str();
  // Text that is not a number is used as it stands, and a file with any extension matches: node 5
  // looks for RAXIT5.*.
  if (FileExists(s.SemaphoreDir + "RAXIT" + nodePart + ".*")) Halt(kRaxitSemaphore);
}

}  // namespace kit
