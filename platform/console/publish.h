// The door's console published for sysops to attach to from any terminal (the watch
// command): the screen as the view draws it, and the sysop's keys as the local keyboard's,
// over a Unix-domain socket per node in the door's runtime directory. Nobody attached
// costs nothing: no frame is taken and nothing is sent.
#pragma once

#include <cstdint>
#include <string>

namespace platform::console {

// What the door is doing, for the listing of live nodes.
enum class Activity : uint8_t { kStartUp, kMenu, kHelp, kDownloadList, kTransfer, kEnding };

struct PublishedStatus {
  std::string caller;
  int minutesLeft = 0;
};
// Asked whenever a watcher lists the nodes.
using StatusSource = PublishedStatus (*)();

// Publishes this node's console unless VDOS_PUBLISH is off; true when published. A node
// another live door already publishes, or a directory that fails its checks, publishes
// nothing and says why on standard error: the call goes on.
bool PublishConsole(int node, StatusSource status);
// True once PublishConsole succeeded.
bool ConsolePublished();
void SetActivity(Activity activity);

}  // namespace platform::console
