// FindUser, SaveUser and the door's hold on users.dat.
#include "door/user_lookup.h"

#include "kit/exit.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/session.h"
#include "platform/base/diagnostics.h"
#include "platform/dos/dos.h"
#include "userfile/mailbox.h"
#include "userfile/user_number.h"

namespace door {

void ResetCaller() {
  CallerState& caller = Caller();
  caller.Users.Close();
  caller.UserFound = false;
  caller.UserNumber = 0;
  caller.Record = userfile::UserRecord{};
  caller.Config = userfile::AnswerConfig{};
}

std::string UsersFileProblem(uint16_t dosError) {
  std::string doorDir(1, '.');
  if (std::string here; platform::dos::HostPath(".", here) == platform::kDosOk) doorDir = here;
  std::string host;
  if (platform::dos::HostPath("users.dat", host) != platform::kDosOk) {
    host = doorDir;
    host.append("/users.dat");
  }
  std::string why = platform::HostReason(host, platform::HostUse::kReadWriteFile);
  if (why.empty()) why = "DOS error " + std::to_string(dosError);
  const bool missing =
      dosError == platform::kDosFileNotFound || dosError == platform::kDosPathNotFound;
  return (missing ? "users.dat not found in " + doorDir
                  : host + " cannot be opened for reading and writing") +
         ": " + why + "; every caller gets \"User Not Found!\"";
}

std::string CallerMailbox() {
  return userfile::MailboxDirectory(Caller().UserNumber);
}

void FindUser() {
  CallerState& caller = Caller();
  kit::ClearScreen();
  // A users.dat that is missing or cannot be opened for reading and writing leaves the
  // caller not found; nothing is created. The sysop is told why, the caller sees only
  // the not-found screen.
  const uint16_t opened = caller.Users.Open("users.dat", platform::openmode::kReadWrite);
  if (opened != platform::kDosOk) platform::Report(UsersFileProblem(opened));
  if (opened == platform::kDosOk) {
    const std::string callerName = kit::Session().UserName.str();
    // The last match wins, so every record is looked at; only a match is copied.
    while (const uint8_t* bytes = caller.Users.NextInPlace()) {
      const userfile::RecordBytes record(bytes, userfile::kRecordSize);
      if (!userfile::SameName(userfile::AccountNameOf(record), callerName)) continue;
      caller.UserFound = true;
      caller.UserNumber = caller.Users.RecordsRead();
      caller.Record = userfile::UserRecord(record);
    }
    if (caller.UserFound && caller.Record.VacationMail() == 0 &&
        userfile::DirExists(CallerMailbox())) {
      caller.Record.SetVacationMail(1);
      SaveUser();
    }
  }
  caller.Config = userfile::ReadAnswerConfig();
}

bool SaveUser() {
  CallerState& caller = Caller();
  if (caller.UserNumber == 0) return false;
  // Another node or the BBS's user editor may have changed the record since it was read:
  // only the door's two flags go from the copy into the record as it is now.
  const uint8_t doorActivated = caller.Record.DoorActivated();
  const uint8_t vacationMail = caller.Record.VacationMail();
  const auto setFlags = [&](userfile::UserRecord& record) {
    // DoorActivated is never set back to 0, also not by a copy read before another node
    // set it.
    if (doorActivated != 0) record.SetDoorActivated(doorActivated);
    record.SetVacationMail(vacationMail);
    return true;
  };
  return caller.Users.UpdateRecord(caller.UserNumber - 1u, caller.Record, setFlags,
                                   kit::LockWaiting) == userfile::UserFile::Update::kWritten;
}

void CloseUsers() {
  CallerState& caller = Caller();
  if (!caller.Users.IsOpen()) return;
  const uint16_t result = caller.Users.Close();
  if (result != platform::kDosOk) kit::RunError(result);
}

}  // namespace door
