// The drive map's state, shared by the drive map and the path walk (not for the system).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace platform::dos::detail {

struct PathState {
  bool ready = false;
  std::array<bool, 26> mapped{};
  std::array<std::string, 26> roots{};
  std::array<std::vector<std::string>, 26> cwd{};
  std::array<std::string, 26> cwdHost{};  // host path of cwd, kept with it
  char current = 'C';
};

PathState& State();

std::string JoinDirs(const std::string& root, const std::vector<std::string>& dirs);

}  // namespace platform::dos::detail
