// The console's test seams (seam.h): built only into the test programs, never into a
// program.
#include "platform/console/seam.h"

#include "platform/console/console_state.h"
#include "platform/console/view.h"

namespace platform::console {

using detail::ConsoleState;
using detail::State;

void ResetConsole() {
  view::Close();
  ConsoleState& s = State();
  s.segment = 0xB800;
  s.offset = 0;
  s.column = 0;
  s.row = 0;
  s.attribute = detail::kDefaultAttribute;
  s.keys.clear();
  s.decoder.Reset();
  s.breakHandler = nullptr;
  s.inBreak = false;
}

void TypeKeys(std::string_view codes) {
  for (char c : codes) State().keys.push_back(static_cast<uint8_t>(c));
}

void FeedTerminalInput(std::string_view bytes) {
  detail::Decode(bytes, false);
}

}  // namespace platform::console
