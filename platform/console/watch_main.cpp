// answatch: lists the nodes whose door publishes its console, or attaches this terminal
// to one of them (the sysop's screen and keys, as at the node's own monitor).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/usage.h"
#include "platform/console/watch.h"
#include "platform/console/watch_protocol.h"

namespace {

// Reads the arguments by hand and ends in one of two calls: ListNodes when no node was given,
// AttachNode when one was. The directories to look in are settled first, either the one from --dir
// alone or the list SearchDirectories builds, and AttachNode gets the one that DirectoryOfNode
// picks from them. What either call returns is the exit code.
constexpr char kUsage[] =
    "usage: answatch [--dir DIR] [--read-only] [NODE]\n"
    "\n"
    "Without NODE, lists the nodes whose door publishes its console: node, caller,\n"
    "minutes left, what the door is doing and since when.\n"
    "With NODE, attaches this terminal to that node: its local screen with the status\n"
    "bar, and your keys as the local keyboard's (F1-F10 and Alt-D as the sysop keys,\n"
    "other keys typed for the caller). Ctrl-] detaches and leaves the door as it was;\n"
    "Ctrl-C ends the call as the local Ctrl-Break (exit code 255) after you confirm.\n"
    "The first watcher of a node holds its keys; later ones watch read-only.\n"
    "\n"
    "  --dir DIR      the doors' runtime directory (default: VDOS_WATCHDIR, else\n"
    "                 /run/user/<uid>/ansdoor, then /tmp/ansdoor-<uid>)\n"
    "  -r, --read-only  watch without sending keys\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

// Five digits at most keep the value at 99999 or below, so the sum cannot overflow; a sign or a
// space fails. node changes even on failure ("12x" leaves 12 in it), so it counts only when the
// result is true.
bool ParseNode(std::string_view text, int& node) {
  if (text.empty() || text.size() > 5) return false;
  node = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    node = node * 10 + (c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::AnswerUsageRequest(argc, argv, "answatch", kUsage);
  std::string dir;
  bool readOnly = false;
  bool haveNode = false;
  int node = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-r" || arg == "--read-only") {
      readOnly = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      // Takes the next argument whatever it looks like and steps over it. A --dir at the very end
      // has no value, matches no branch and ends in the error below.
      dir = argv[++i];
    } else if (arg.starts_with("--dir=")) {
      // Six is the length of "--dir="; with nothing after it dir stays empty and the usual search
      // applies.
      dir = std::string(arg.substr(6));
    } else if (!haveNode && ParseNode(arg, node)) {
      haveNode = true;
    } else {
      std::fprintf(stderr, "answatch: %s is not understood\n%s", argv[i], kUsage);
      return 2;
    }
  }
  namespace watch = platform::console::watch;
  const std::vector<std::string> dirs = dir.empty() ? watch::SearchDirectories() : std::vector{dir};
  if (!haveNode) return watch::ListNodes(dirs);
  return watch::AttachNode({watch::DirectoryOfNode(dirs, node), node, readOnly});
}
