// The swap stores: expanded memory (one EMS handle, through physical page 0), extended
// memory (one XMS block, one driver move per piece) and the swap file (a host file
// through the DOS view, in chunks of at most 8FFh paragraphs). All three carry the same
// sequential byte stream; a SwapStream writes it before the run and reads it back after.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/resident_part.h"

namespace launcher {

// Whether the swap file is sized in advance, from the store flags and IOCTL 440Ah.
bool ShouldPreallocate(uint16_t storeFlags, bool remote);

// Tries the allowed stores in their order for `paragraphs` of image; records the store
// in state (kind, handle, page frame, driver entry, swap name) and returns its kind, or
// kNone. swapDirectory is the swap file's directory (with CreateUnique) or full name.
resident::StoreKind ReserveStore(uint16_t storeFlags, const std::string& swapDirectory,
                                 uint32_t paragraphs, resident::LauncherState& state);

class SwapStream {
 public:
  SwapStream(resident::LauncherState& state, uint16_t psp) : state_(state), psp_(psp) {}

  // Sequential copy of paragraphs at a linear address to or from the store.
  bool Write(uint32_t linear, uint32_t paragraphs);
  bool Read(uint32_t linear, uint32_t paragraphs);
  // After the last write: closes the swap file, unmaps the EMS page.
  bool FinishWriting();
  // Before the first read: opens the swap file read-only.
  bool StartReading();
  // Gives the store back (EMS 45h, XMS 0Ah, the swap file closed and deleted); once.
  void Release();

 private:
  bool Ems(uint32_t linear, uint32_t paragraphs, bool toStore);
  bool Xms(uint32_t linear, uint32_t paragraphs, bool toStore);
  bool File(uint32_t linear, uint32_t paragraphs, bool toStore);

  resident::LauncherState& state_;
  uint16_t psp_ = 0;
  uint16_t emsNextPage_ = 0;
  uint16_t emsOffset_ = 1024;  // paragraphs into the mapped page; full: map the next
  uint32_t xmsOffset_ = 0;
  bool fileOpen_ = true;
  bool released_ = false;
};

}  // namespace launcher
