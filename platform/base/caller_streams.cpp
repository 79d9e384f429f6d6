// Where the caller is as far as the console needs to know, and the steps that look again
// when it changes.
#include "platform/base/caller_streams.h"

#include <algorithm>
#include <vector>

namespace platform::caller_streams {
namespace {

bool gOnStandardStreams = false;
bool gAwaitingDropFile = false;

std::vector<ChangeStep>& Steps() {
  static std::vector<ChangeStep> steps;
  return steps;
}

void Changed() {
  for (ChangeStep step : Steps()) step();
}

}  // namespace

void AddChangeStep(ChangeStep step) {
  auto& steps = Steps();
  if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

void AwaitDropFile() {
  gAwaitingDropFile = true;
}

void DropFileRead() {
  if (!gAwaitingDropFile) return;
  gAwaitingDropFile = false;
  Changed();
}

bool AwaitingDropFile() {
  return gAwaitingDropFile;
}

void MarkCallerOnStandardStreams() {
  if (gOnStandardStreams) return;
  gOnStandardStreams = true;
  Changed();
}

bool CallerOnStandardStreams() {
  return gOnStandardStreams;
}

void Reset() {
  gOnStandardStreams = false;
  gAwaitingDropFile = false;
}

}  // namespace platform::caller_streams
