// The program-wide session record, created on first use so that every start value is
// in force before any start-up step reads it.
#include "kit/session.h"

namespace kit {

DoorSession& Session() {
  static DoorSession session;
  return session;
}

}  // namespace kit
