// The program's end caught in-process: while an ExitCapture lives, EndProcess throws
// ProgramEnded with the exit code instead of ending the test program.
#pragma once

#include <gtest/gtest.h>

namespace exitcapture {

struct ProgramEnded {
  int code = 0;
};

class ExitCapture {
 public:
  ExitCapture();
  ~ExitCapture();
  ExitCapture(const ExitCapture&) = delete;
  ExitCapture& operator=(const ExitCapture&) = delete;
};

// Runs f and returns the code the program ended with; a test failure when f returned.
template <typename F>
int EndCode(F&& f) {
  try {
    f();
  } catch (const ProgramEnded& end) {
    return end.code;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

}  // namespace exitcapture
