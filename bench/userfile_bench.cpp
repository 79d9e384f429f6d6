// users.dat at full size: 65,535 records (about 415 MB) and 5,000 mailbox directories.
// Times anssync, ansbatch and the door's log-on lookup (FindUser, which reads the whole
// file: the last match wins), each against the least work its job needs, measured in
// the same run: reading the same file sequentially with large reads (plus one listing
// of the door directory for anssync, which asks about every user's mailbox, and the
// writing of the records it changes, read back and written in place one by one). The same
// at a quarter and a half of the records shows the time per record staying flat.
//
//   build/bin/bench_userfile [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "door/user_lookup.h"
#include "kit/session.h"
#include "platform/dos/dos.h"
#include "support/fixture.h"
#include "support/run.h"
#include "tools/batch_builder.h"
#include "tools/flag_sync.h"
#include "userfile/mailbox.h"
#include "userfile/user_file.h"
#include "userfile/user_number.h"

namespace {

constexpr uint32_t kUsers = 65535;
constexpr uint32_t kMailboxes = 5000;
constexpr uint32_t kMailboxEvery = 13;  // users 1, 14, 27, ... have a mailbox

double MedianSeconds(int rounds, const std::function<void()>& prepare,
                     const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The best plain reader of the same bytes: a block size the page cache and the CPU
// caches like (measured below from a few candidates).
std::size_t gReadBlock = 1 << 20;

uint64_t ReadSequentially(const std::string& path) {
  static std::vector<char> buffer(8 << 20);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t total = 0;
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), gReadBlock)) > 0) total += static_cast<uint64_t>(got);
  close(fd);
  return total;
}

// The one listing of the door directory that anssync's least work includes.
std::size_t ListDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  std::size_t entries = 0;
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) entries += entry->d_name[0] != 0;
  closedir(dir);
  return entries;
}

struct Figures {
  uint32_t users = 0;
  double read = 0;           // the plain read
  double readList = 0;       // the plain read and one listing
  double readListWrite = 0;  // and the records anssync changes written
  double findUser = 0;
  double sync = 0;
  double batch = 0;
  double listing = 0;       // anssync's own listing, for information
  double plainListing = 0;  // the one listing of the least work, alone
};

Figures Measure(fixture::DoorDir& dir, uint32_t users, const std::vector<uint32_t>& mailboxUsers,
                int rounds) {
  Figures f;
  f.users = users;
  dir.WriteManyUsers(users, 0);
  const std::string usersPath = dir.Host("users.dat");
  fixture::ScopedCwd cwd(dir.path());
  // Sets the vacation flag of every mailbox user to value (untimed preparation).
  const auto setFlags = [&](uint8_t value) {
    const int fd = open(usersPath.c_str(), O_WRONLY | O_CLOEXEC);
    for (const uint32_t number : mailboxUsers) {
      if (number > users) continue;
      pwrite(fd, &value, 1, static_cast<off_t>(number - 1) * userfile::kRecordSize + 106);
    }
    close(fd);
  };
  const auto nothing = [] {};
  ReadSequentially(usersPath);  // warm the page cache
  f.read = MedianSeconds(rounds, nothing, [&] { ReadSequentially(usersPath); });
  f.readList = MedianSeconds(rounds, nothing, [&] {
    ReadSequentially(usersPath);
    ListDirectory(dir.path());
  });
  // The caller is the first user, so every later record is read only to find no match.
  kit::Session().LocalMode = true;
  kit::Session().UserName = "User 1";
  // The records anssync switches on, each read back and written in place as it stands.
  const auto writeRecords = [&] {
    const int fd = open(usersPath.c_str(), O_RDWR | O_CLOEXEC);
    char record[userfile::kRecordSize];
    for (const uint32_t number : mailboxUsers) {
      if (number > users) continue;
      const auto at = static_cast<off_t>(number - 1) * userfile::kRecordSize;
      if (pread(fd, record, sizeof record, at) == static_cast<ssize_t>(sizeof record)) {
        pwrite(fd, record, sizeof record, at);
      }
    }
    close(fd);
  };
  f.readListWrite = MedianSeconds(rounds, nothing, [&] {
    ReadSequentially(usersPath);
    ListDirectory(dir.path());
    writeRecords();
  });
  f.findUser = MedianSeconds(rounds, door::ResetCaller, [] { door::FindUser(); });
  door::ResetCaller();
  // anssync switches every mailbox user on; its "Updated" lines go to /dev/null.
  const int savedOut = dup(1);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  f.sync = MedianSeconds(
      rounds, [&] { setFlags(0); },
      [&] {
        dup2(devNull, 1);
        tools::SyncFlags();
        dup2(savedOut, 1);
      });
  // ansbatch then writes three lines for each of them.
  setFlags(1);
  f.batch = MedianSeconds(rounds, nothing, [] { tools::BuildBatch(); });
  f.listing = MedianSeconds(rounds, nothing, [] { userfile::MailboxListing listing; });
  f.plainListing = MedianSeconds(rounds, nothing, [&] { ListDirectory(dir.path()); });
  close(devNull);
  close(savedOut);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("VDOS_CONSOLE", "none", 1);
  fixture::DoorDir dir;
  std::printf("users.dat of up to %u records and %u mailbox directories in %s\n", kUsers,
              kMailboxes, dir.path().c_str());
  std::vector<uint32_t> mailboxUsers;
  for (uint32_t i = 0; i < kMailboxes; ++i) {
    const uint32_t number = 1 + i * kMailboxEvery;
    mailboxUsers.push_back(number);
    dir.MakeMailbox(number, i % 2 ? std::vector<fixture::Packet>{{"PKT.SU1", 64}}
                                  : std::vector<fixture::Packet>{});
  }
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());

  // The plain reader's block: the best of a few candidates on the full file.
  dir.WriteManyUsers(kUsers, 0);
  const std::string usersPath = dir.Host("users.dat");
  ReadSequentially(usersPath);
  double best = 1e9;
  std::size_t bestBlock = 0;
  for (const std::size_t block :
       {std::size_t{64} << 10, std::size_t{128} << 10, std::size_t{256} << 10,
        std::size_t{64} * userfile::kRecordSize, std::size_t{1} << 20, std::size_t{4} << 20}) {
    gReadBlock = block;
    const double seconds = MedianSeconds(
        rounds, [] {}, [&] { ReadSequentially(usersPath); });
    std::printf("  plain read, %5zu KB blocks %8.3f s\n", block >> 10, seconds);
    if (seconds < best) {
      best = seconds;
      bestBlock = block;
    }
  }
  gReadBlock = bestBlock;
  std::printf("plain reads of %zu KB\n", bestBlock >> 10);

  std::vector<Figures> all;
  for (const uint32_t users : {kUsers / 4, kUsers / 2, kUsers}) {
    all.push_back(Measure(dir, users, mailboxUsers, rounds));
  }
  std::printf("%8s %10s %10s %10s %10s %7s %10s %7s %7s %10s %7s\n", "records", "read", "read+list",
              "+writes", "FindUser", "ratio", "anssync", "ratio", "(list)", "ansbatch", "ratio");
  for (const Figures& f : all) {
    std::printf("%8u %9.3fs %9.3fs %9.3fs %9.3fs %7.2f %9.3fs %7.2f %7.2f %9.3fs %7.2f\n", f.users,
                f.read, f.readList, f.readListWrite, f.findUser, f.findUser / f.read, f.sync,
                f.sync / f.readListWrite, f.sync / f.readList, f.batch, f.batch / f.read);
  }
  std::printf("(anssync's ratio is to read+list+writes; \"(list)\" to read+list alone)\n");
  std::printf(
      "(anssync's DOS listing of the mailboxes alone: %.2f ms; the plain listing: %.2f ms)\n",
      all.back().listing * 1e3, all.back().plainListing * 1e3);
  // Linear: the time per record at the full size against the quarter's.
  const Figures& small = all.front();
  const Figures& full = all.back();
  const auto perRecord = [](double seconds, uint32_t users) { return seconds / users; };
  const double syncGrowth = perRecord(full.sync, full.users) / perRecord(small.sync, small.users);
  const double batchGrowth =
      perRecord(full.batch, full.users) / perRecord(small.batch, small.users);
  std::printf(
      "time per record, %u records against %u: anssync %.2f, ansbatch %.2f "
      "(plain read %.2f)\n",
      full.users, small.users, syncGrowth, batchGrowth,
      perRecord(full.read, full.users) / perRecord(small.read, small.users));
  const bool ratios = full.findUser / full.read <= 1.5 && full.sync / full.readListWrite <= 1.5 &&
                      full.batch / full.read <= 1.5;
  const bool tight = full.findUser / full.read <= 1.3 && full.sync / full.readListWrite <= 1.3 &&
                     full.batch / full.read <= 1.3;
  const bool linear = syncGrowth <= 1.5 && batchGrowth <= 1.5;
  std::printf("goal (every ratio at most 1.5 at %u records): %s\n", full.users,
              ratios ? "met" : "NOT met");
  std::printf("goal (every ratio at most 1.3 at %u records): %s\n", full.users,
              tight ? "met" : "NOT met");
  std::printf("goal (linear: time per record within 1.5 of the quarter size's): %s\n",
              linear ? "met" : "NOT met");
  return 0;
}
