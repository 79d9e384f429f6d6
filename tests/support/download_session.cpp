// The caller's download steps over the scripted caller.
#include "support/download_session.h"

#include <filesystem>

#include "support/door_prompts.h"

namespace testsupport {

namespace {

constexpr const char* kSuccess = "Transfer successful!";
constexpr const char* kClosing = "Returning you to";
// sz's ZRQINIT hex header: the sender has the line.
constexpr const char* kSenderStarts =
    "**\x18"
    "B00";

}  // namespace

std::string EveryByteValue(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on every run. The generator also
    // steps during the first 256 bytes, where its value goes unused.
    value = value * 1103515245u + 12345u;
    // Index 255 still gives 0xFF; index 256 is the first to take bits 16 to 23 of the generator. A
    // size under 256 therefore leaves out the higher byte values.
    bytes[i] = static_cast<char>(i < 256 ? i : (value >> 16) & 0xFF);
  }
  return bytes;
}

Packets DownloadPackets() {
  return {{"PKT.SU1", EveryByteValue(40000, 1)}, {"PKT.MO2", EveryByteValue(3000, 2)}};
}

void LayOutDownloadDoor(const std::string& doorDir, const std::vector<fixture::User>& users,
                        uint32_t mailboxUser, const Packets& packets, const std::string& zmodem) {
  fixture::DoorDir dir(doorDir);
  dir.WriteUsers(users);
  std::vector<std::string> cfg = fixture::DefaultAnswerCfg();
  // Index 4 is the fifth line; at() throws if the default answers are ever fewer, rather than
  // writing past the end.
  cfg.at(4) = zmodem;
  dir.WriteAnswerCfg(cfg);
  const std::string mailbox = dir.MakeMailbox(mailboxUser);
  for (const auto& [name, bytes] : packets) dir.WriteFile(mailbox + "/" + name, bytes);
}

DownloadOutcome DownloadThenLeave(ScriptedCaller& caller, const std::string& receivedDir,
                                  std::chrono::milliseconds rzDelay) {
  DownloadOutcome outcome;
  const auto step = [&](const char* text, const char* name) {
    if (caller.ReadUntil(text)) return true;
    outcome.stoppedAt = name;
    return false;
  };
  if (!step(kMenuPrompt, "menu")) return outcome;
  caller.Send("3");
  if (!step(kChoicePrompt, "download choice")) return outcome;
  caller.Send("D");
  if (!step(kLogOffPrompt, "log-off question")) return outcome;
  caller.Send("N");
  if (!step(kSenderStarts, "sender's first header")) return outcome;
  // Taken before rz starts, so that the later search for the success text skips everything
  // received up to here.
  const std::size_t before = caller.Received().size();
  const auto start = std::chrono::steady_clock::now() + rzDelay;
  // Each pass works out the time left afresh, so a read that returns early does not shorten the
  // delay. A zero delay skips the loop.
  while (std::chrono::steady_clock::now() < start) {
    caller.ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(
        start - std::chrono::steady_clock::now()));
  }
  std::filesystem::create_directories(receivedDir);
  // A failing exit code is only recorded: the session still goes on to the key prompt, so an empty
  // stoppedAt alone does not prove a good transfer.
  outcome.receiver = caller.ReceiveByZmodem({"/usr/bin/rz", "-b", "-q"}, receivedDir);
  if (!step(kKeyPrompt, "key prompt after the transfer")) return outcome;
  outcome.transferShown = caller.Received().find(kSuccess, before) != std::string::npos;
  caller.Send(" ");
  if (!step(kMenuPrompt, "menu after the transfer")) return outcome;
  caller.Send("4");
  outcome.left = caller.ReadUntil(kClosing);
  if (!outcome.left) outcome.stoppedAt = "goodbye";
  return outcome;
}

std::string PacketsDiffer(const Packets& packets, const std::string& receivedDir) {
  std::string differ;
  for (const auto& [name, bytes] : packets) {
    const std::string got = fixture::ReadHostFile(receivedDir + "/" + name);
    if (got == bytes) continue;
    std::size_t at = 0;
    while (at < got.size() && at < bytes.size() && got[at] == bytes[at]) ++at;
    // If the first 1000 bytes of a 3000-byte packet arrived intact, this reports "1000 of 3000
    // bytes, first difference at 1000". Extra files in receivedDir go unreported.
    differ += name + ": " + std::to_string(got.size()) + " of " + std::to_string(bytes.size()) +
              " bytes, first difference at " + std::to_string(at) + "; ";
  }
  return differ;
}

}  // namespace testsupport
