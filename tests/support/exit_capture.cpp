// The throwing process end behind ExitCapture.
#include "support/exit_capture.h"

#include "platform/base/process.h"

namespace exitcapture {

namespace {

void ThrowEnd(int code) {
  throw ProgramEnded{code};
}

}  // namespace

ExitCapture::ExitCapture() {
  platform::SetProcessEnd(ThrowEnd);
}

ExitCapture::~ExitCapture() {
  platform::SetProcessEnd(nullptr);
}

}  // namespace exitcapture
