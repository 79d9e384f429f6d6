// The caller's record: found by name in users.dat, kept as a full copy for the whole
// call, and written back whole at its own place. users.dat stays open from the lookup
// until the main flow closes it after the menu.
#pragma once

#include <cstdint>

#include "userfile/answer_cfg.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace door {

struct CallerState {
  bool UserFound = false;
  uint32_t UserNumber = 0;      // 32 bits, as ansbatch numbers users past 65535
  userfile::UserRecord Record;  // zero-filled until a record matches
  userfile::AnswerConfig Config;
  userfile::UserFile Users;
};
// One part of the door's state (door/door_state.h).
CallerState& Caller();
// Back to the start of a call: users.dat closed, nothing found, an empty record copy.
void ResetCaller();

// Clears the screen, looks the caller up (the last matching record wins), switches
// vacation mail on when the mailbox directory exists, and loads answer.cfg.
void FindUser();
// Writes the copy's two flags (DoorActivated, VacationMail) into the caller's record as
// it is now on disk, under the record's lock; the copy becomes that record. False when
// it could not be written whole.
bool SaveUser();
// What the sysop is told when users.dat cannot be opened for reading and writing (DOS
// error dosError): its host path and the host's reason.
std::string UsersFileProblem(uint16_t dosError);
// The caller's mailbox directory, "answ" + HexText(UserNumber).
std::string CallerMailbox();
// Closes users.dat; a failure ends the program with the DOS error code.
void CloseUsers();

}  // namespace door
