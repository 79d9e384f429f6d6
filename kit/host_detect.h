// What the kit runs on: where the local text screen is (monochrome, colour, or
// DESQview's per-window shadow buffer), whether writes must wait for retrace, the DOS or
// OS/2 version, DESQview, 4DOS, NetWare, Windows and DOS file sharing, and the default
// idle hook that hands the rest of the time slice to a multitasker. Results go into
// the session record.
#pragma once

#include <cstdint>

namespace kit {

constexpr uint8_t kRecordFileModeShared = 0x42;
// What the kit found out of its host, one part of its state (kit/kit_state.h).
struct HostState {
  // Open mode for the record files the kit shares with the BBS (users.dat, USERON.BBS):
  // read/write, deny none.
  uint8_t RecordFileMode = kRecordFileModeShared;
};
HostState& Host();

uint8_t Get_Video_Mode();
// True when an EGA, VGA or MCGA answers its video BIOS probe.
bool EGAVGASystem();
// VideoSegment, VideoOffset and SnowCheck.
void InitVideo();
// OsText .. WindowsText, Os2Session, DesqviewPresent, DosMajorVersion; under DESQview
// it moves VideoSegment:VideoOffset to the window's shadow buffer. Runs after InitVideo.
void DetectHost();

// True when SHARE is loaded or a NetWare shell is present (DetectHost ran first).
bool FileSharingTest();
// With ShareAvailable: record files open shared and DOS retries sharing conflicts.
void SharingRetrySetup();
// InitBrovek's sharing step: on DOS 3 and later, ShareAvailable from the test, then the
// retry set-up.
void InitFileSharing();

// IdleHook's default: release the time slice to DESQview, or on DOS 5 and later
// through the multiplex interrupt; nothing on older DOS.
void GiveUpTimeSlice();

}  // namespace kit
