// ShowFile's output side: what the walk over a display file's lines makes of each
// position goes out in runs, to the caller in large pieces and to the local screen in
// pieces that keep the scroll above the status bar where it always ran (onto the held
// screen of file_display_screen.h while it can be held).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/file_display_screen.h"
#include "kit/session.h"

namespace kit {

class DisplayRuns {
 public:
  DisplayRuns() : session_(Session()) {}
  DisplayRuns(const DisplayRuns&) = delete;
  DisplayRuns& operator=(const DisplayRuns&) = delete;

  // A piece of the file: on the local screen now, to the caller with the run.
  void Send(std::string_view text);
  // A position's output, then the scroll above the status bar. Plain characters are
  // drawn locally in runs that end before the row does, where that scroll cannot run.
  void Piece(std::string_view text);
  // Characters that start no code, each what Piece makes of it alone.
  void Pieces(std::string_view text);
  // A sequence found by the walk (ESC "[" up to its final byte), sent as Send would send
  // it; innerEsc: an ESC comes before its final byte.
  void SendSequence(std::string_view sequence, bool innerEsc);
  // The scroll above the status bar, when the local cursor has gone below its last row.
  void KeepAbove();
  // The held local screen, for a walk that draws a stretch of at most callerBytes itself
  // and then hands it to ToCaller; null when the screen cannot be held or the stretch
  // would not fit in the caller's run.
  DisplayScreen* HeldScreen(std::size_t callerBytes);
  // Text for the caller, in the run.
  void ToCaller(std::string_view text);
  // What the runs hold goes out: before anything that waits, changes the colour by
  // itself or ends the display.
  void Flush();

 private:
  // Whether the pieces go to the held local screen now.
  bool HoldScreen();
  void FlushLocal();
  // A new local run's room, when none is going.
  void StartLocalRun();

  const DoorSession& session_;
  DisplayScreen screen_;
  std::string run_;       // for the caller
  std::string localRun_;  // plain characters not yet drawn
  std::size_t localRoom_ = 0;
};

}  // namespace kit
