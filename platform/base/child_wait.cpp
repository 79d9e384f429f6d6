/*
 * Keeps the list of hooks served while a child runs, and the child's process group, held in a form
 * a signal handler can read.
 */
#include "platform/base/child_wait.h"

#include <signal.h>

#include <algorithm>
#include <vector>

namespace platform::child_wait {
namespace {

std::vector<Hook*>& Registered() {
  static std::vector<Hook*> hooks;
  return hooks;
}

volatile sig_atomic_t gRunningGroup = 0;

}  // namespace

void SetRunningGroup(int group) {
  gRunningGroup = group;
}

void SignalRunningGroup(int signal) {
  // Copied once so the test and killpg see one value; killpg with 0 would signal the program's own
  // group.
  const int group = gRunningGroup;
  if (group > 0) killpg(group, signal);
}

void AddHook(Hook& hook) {
  auto& hooks = Registered();
  if (std::find(hooks.begin(), hooks.end(), &hook) == hooks.end()) hooks.push_back(&hook);
}

void RemoveHook(Hook& hook) {
  auto& hooks = Registered();
  hooks.erase(std::remove(hooks.begin(), hooks.end(), &hook), hooks.end());
}

const std::vector<Hook*>& Hooks() {
  return Registered();
}

}  // namespace platform::child_wait
