// A caller's whole download as a test or the soak plays it on a door that is already on
// the line: menu choice 3, D, no log-off, the caller's rz (started at once or late, as a
// terminal's auto-download starts it), a key once the door shows its prompt after the
// transfer, then 4 to leave. And the door directory such a download needs: users.dat,
// the caller's mailbox with packets of every byte value, answer.cfg's Zmodem line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture.h"
#include "support/scripted_caller.h"

namespace testsupport {

using Packets = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Bytes a transfer must carry unchanged: every byte value first (ZDLE, XON/XOFF, LF, CR,
// 0xFF among them), then a pseudo-random run from seed.
std::string EveryByteValue(std::size_t size, unsigned seed);

// Two packets, 40,000 and 3,000 bytes.
Packets DownloadPackets();

// users.dat of users, the mailbox of user number mailboxUser holding packets, and
// answer.cfg with zmodem as its Zmodem line (the other lines as the demo has them).
void LayOutDownloadDoor(const std::string& doorDir, const std::vector<fixture::User>& users,
                        uint32_t mailboxUser, const Packets& packets, const std::string& zmodem);

struct DownloadOutcome {
  std::string stoppedAt;       // the step that did not come, empty when the session ran through
  int receiver = -3;           // rz's exit code (-2: killed at the caller's deadline)
  bool transferShown = false;  // the door said "Transfer successful!"
  bool left = false;           // the door said goodbye after the caller's 4
};

// rz runs in receivedDir; rzDelay is the caller's wait from the sender's first header to
// starting rz, while the caller's screen goes on taking what the line brings.
DownloadOutcome DownloadThenLeave(ScriptedCaller& caller, const std::string& receivedDir,
                                  std::chrono::milliseconds rzDelay);

// "" when every packet is in receivedDir byte for byte, else what differs.
std::string PacketsDiffer(const Packets& packets, const std::string& receivedDir);

}  // namespace testsupport
