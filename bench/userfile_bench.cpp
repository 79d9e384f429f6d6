// users.dat at full size: 65,535 records (about 415 MB) and 5,000 mailbox directories.
// Times anssync, ansbatch and a plain scan through the userfile reader, each against a
// baseline measured in the same run: reading the same file sequentially with large
// reads (plus one stat per mailbox directory for anssync). Prints the ratios.
//
//   build/bin/bench_userfile [rounds]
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

#include "platform/dos/dos.h"
#include "support/fixture.h"
#include "support/run.h"
#include "tools/batch_builder.h"
#include "tools/flag_sync.h"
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fixture::DoorDir dir;
  std::printf("building users.dat of %u records and %u mailbox directories in %s\n", kUsers,
              kMailboxes, dir.path().c_str());
  dir.WriteManyUsers(kUsers, 0);
  std::vector<uint32_t> mailboxUsers;
  for (uint32_t i = 0; i < kMailboxes; ++i) {
    const uint32_t number = 1 + i * kMailboxEvery;
    mailboxUsers.push_back(number);
    dir.MakeMailbox(number, i % 2 ? std::vector<fixture::Packet>{{"PKT.SU1", 64}}
                                  : std::vector<fixture::Packet>{});
  }
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  const std::string usersPath = dir.Host("users.dat");
  fixture::ScopedCwd cwd(dir.path());

  // Sets the vacation flag of every mailbox user to value (untimed preparation).
  const auto setFlags = [&](uint8_t value) {
    const int fd = open(usersPath.c_str(), O_WRONLY | O_CLOEXEC);
    for (const uint32_t number : mailboxUsers) {
      pwrite(fd, &value, 1, static_cast<off_t>(number - 1) * userfile::kRecordSize + 106);
    }
    close(fd);
  };
  const auto nothing = [] {};
  ReadSequentially(usersPath);  // warm the page cache

  double baseline = 1e9;
  std::size_t bestBlock = 0;
  for (const std::size_t block :
       {std::size_t{64} << 10, std::size_t{128} << 10, std::size_t{256} << 10,
        std::size_t{64} * userfile::kRecordSize, std::size_t{1} << 20, std::size_t{4} << 20}) {
    gReadBlock = block;
    const double seconds = MedianSeconds(rounds, nothing, [&] { ReadSequentially(usersPath); });
    std::printf("  plain read, %5zu KB blocks %8.3f s\n", block >> 10, seconds);
    if (seconds < baseline) {
      baseline = seconds;
      bestBlock = block;
    }
  }
  gReadBlock = bestBlock;
  const double baselineStat = MedianSeconds(rounds, nothing, [&] {
    ReadSequentially(usersPath);
    struct stat st;
    for (const uint32_t number : mailboxUsers) {
      stat(dir.Host(userfile::MailboxDirectory(number)).c_str(), &st);
    }
  });
  const double scan = MedianSeconds(rounds, nothing, [] {
    userfile::UserFile users;
    users.Open("users.dat", platform::openmode::kRead);
    userfile::UserRecord record;
    uint32_t on = 0;
    while (users.ReadNext(record)) on += record.VacationMail();
    users.Close();
    if (on == 0xFFFFFFFF) std::puts("");  // keeps the loop
  });
  // anssync switches every mailbox user on; its "Updated" lines go to /dev/null.
  const int savedOut = dup(1);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const double sync = MedianSeconds(
      rounds, [&] { setFlags(0); },
      [&] {
        dup2(devNull, 1);
        tools::SyncFlags();
        dup2(savedOut, 1);
      });
  // ansbatch then writes three lines for each of them.
  setFlags(1);
  const double batch = MedianSeconds(rounds, nothing, [] { tools::BuildBatch(); });
  close(devNull);
  close(savedOut);

  std::printf("baseline read            %8.3f s   (%zu KB reads)\n", baseline, bestBlock >> 10);
  std::printf("baseline read + stats    %8.3f s\n", baselineStat);
  std::printf("userfile scan            %8.3f s   ratio %.2f\n", scan, scan / baseline);
  std::printf("anssync                  %8.3f s   ratio %.2f\n", sync, sync / baselineStat);
  std::printf("ansbatch                 %8.3f s   ratio %.2f\n", batch, batch / baseline);
  const bool met = scan / baseline <= 1.5 && sync / baselineStat <= 1.5 && batch / baseline <= 1.5;
  std::printf("goal (every ratio at most 1.5): %s\n", met ? "met" : "NOT met");
  return 0;
}
