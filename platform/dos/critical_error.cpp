// The program's critical-error handler and the answer a drive call gets from it.
#include "platform/dos/critical_error.h"

#include "platform/dos/critical_error_internal.h"
#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

// Keeps one handler and one drive probe for the whole process and turns their answers into a DOS
// error code. DriveAnswers asks the probe first, and calls the handler only when the probe reports
// a drive that does not answer.
constexpr uint16_t kDosFailOnCriticalError = 83;

struct CriticalErrorState {
  CriticalErrorHandler handler = nullptr;
  std::function<bool()> notReady;
};

CriticalErrorState& State() {
  static CriticalErrorState state;
  return state;
}

}  // namespace

CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler) {
  const CriticalErrorHandler before = State().handler;
  State().handler = handler;
  return before;
}

namespace detail {

uint16_t DriveAnswers() {
  CriticalErrorState& s = State();
  if (!s.notReady || !s.notReady()) return kDosOk;
  // The handler is asked once; there is no retry loop, so a retry answer fails the call too.
  const uint8_t answer = s.handler != nullptr ? s.handler() : kCriticalFail;
  return answer == kCriticalIgnore ? uint16_t{kDosOk} : kDosFailOnCriticalError;
}

std::function<bool()>& DriveNotReady() {
  return State().notReady;
}

}  // namespace detail
}  // namespace platform::dos
