// Platform-private: the published console as the teletype console feeds it.
#pragma once

#include <vector>

#include "platform/console/key_decoder.h"
#include "platform/console/terminal_view.h"

namespace platform::console {

// The cells and cursor now (the teletype console's snapshot).
Frame CurrentFrame();

namespace published {

// True while a watcher is attached: only then is a frame taken at all.
bool Watched();
// Sends what changed to every attached watcher that can take it now; a watcher that
// cannot is skipped and gets the current cells once it reads again.
void Show(const Frame& frame);
void Bell();
// The keys the watcher holding them typed since the last call; true when it confirmed
// Ctrl-Break.
bool TakeInput(std::vector<DecodedKey>& keys);

}  // namespace published
}  // namespace platform::console
