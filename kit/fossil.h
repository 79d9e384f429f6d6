// The FOSSIL link: the caller's line through INT 14h (activation, send with transmit
// timeout, block write, read, status, DTR, flow control, hang-up). In local mode every
// operation returns at once without touching the driver.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// The link's state, one part of the kit's (kit/kit_state.h).
struct FossilState {
  bool FossilFound = false;            // the last initialise call answered 1954h
  uint16_t FossilInitFunction = 0x1C;  // 1Ch or 04h; deinitialise is this + 1
};
FossilState& Fossil();

// Where WriteBlock hands its text to the driver: ES:DI points here during the call. The
// whole high memory area, FFFFh:0010h up to FFFFh:FFFFh, so a screen or a display's run
// goes over in one call.
constexpr uint16_t kFossilTransferSegment = 0xFFFF;
constexpr uint16_t kFossilTransferOffset = 0x0010;
constexpr uint16_t kFossilTransferSize = 0xFFFF - kFossilTransferOffset + 1;

bool FossilPresent();
void SendChar(uint8_t c);                    // may end the program with reason 7
uint16_t WriteBlock(std::string_view text);  // leading characters the driver took
uint8_t ReadRemoteChar();
bool CharWaiting();
bool CarrierPresent();
bool OutputEmpty();
void SetDtr(bool on);
void EnableFlowControl();
void PurgeInput();  // FOSSIL 0Ah: what the caller sent and the driver holds is dropped
// After a transfer: drops what the line holds and whatever else arrives until it has
// been quiet for 500 ms (3 s at most), so a receiver's closing bytes are no keys.
void DiscardLineUntilQuiet();
void FossilRelease();
[[noreturn]] void HangUp();  // ends the program with reason 10

}  // namespace kit
