// Termination reasons: the exit codes with which the kit and the door end the program.
#pragma once

namespace kit {

enum TerminationReason : int {
  kNormalEnd = 0,
  kCarrierLost = 1,
  kTimeLimit = 2,
  kInactivity = 3,
  kDropFileNotFound = 4,
  kExitInfoNotFound = 5,
  kDirectoryError = 6,
  kTransmitTimeout = 7,
  kRaxitSemaphore = 8,
  kFileLockTimeout = 9,
  kLoggedOff = 10,
  kCtrlBreak = 255,
};

}  // namespace kit
