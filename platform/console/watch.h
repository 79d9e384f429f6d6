// The watch command's two uses: listing the live nodes of a runtime directory, and
// attaching this terminal to one node's console.
#pragma once

#include <string>
#include <vector>

namespace platform::console::watch {

// One line per live node, as "node 3: Jane Doe, 42 min left, menu since 15:02:11"; the
// exit code: 0 with at least one node, 1 with none.
int ListNodes(const std::vector<std::string>& directories);
// The first of the directories that holds the node's socket (else the first one).
std::string DirectoryOfNode(const std::vector<std::string>& directories, int node);

struct AttachOptions {
  std::string directory;
  int node = 0;
  bool readOnly = false;
};
// Draws the node's screen on this terminal and sends the sysop's keys until Ctrl-]
// (detach, 0) or the node's end (0); 1 when the node cannot be reached.
int AttachNode(const AttachOptions& options);

}  // namespace platform::console::watch
