// The mark that a drop file put the caller on standard input and output, and the steps
// that give those streams up to the caller.
#include "platform/base/caller_streams.h"

#include <algorithm>
#include <vector>

namespace platform::caller_streams {
namespace {

bool gOnStandardStreams = false;

std::vector<ReleaseStep>& Steps() {
  static std::vector<ReleaseStep> steps;
  return steps;
}

}  // namespace

void AddReleaseStep(ReleaseStep step) {
  auto& steps = Steps();
  if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

void MarkCallerOnStandardStreams() {
  if (gOnStandardStreams) return;
  gOnStandardStreams = true;
  for (ReleaseStep step : Steps()) step();
}

bool CallerOnStandardStreams() {
  return gOnStandardStreams;
}

void Reset() {
  gOnStandardStreams = false;
}

}  // namespace platform::caller_streams
