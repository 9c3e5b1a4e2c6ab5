#pragma once
// "SM_VirtualASIO": the block that the VirtualASIO server shares with its clients. Its layout
// binds the real-time server, the host's build of the server and every client.
//
// A header of 688 bytes, then four regions of C x F x 256 bytes for C channels and frame size
// F: input half 0, input half 1, output half 0, output half 1. In each half channel n starts at
// sample n x F x 64 (32-bit float). Inputs are what the engine sends to the client, outputs what
// the client returns. While the buffer index is 1 the server works in the halves numbered 0,
// while it is 0 in those numbered 1; after a switch the client processes the halves whose number
// equals the buffer index and then copies the switch count into the acknowledge count.

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "vncommon/channel/bridge_geometry.h"

namespace channel {

inline constexpr const char16_t* kVirtualASIOMemoryName = u"SM_VirtualASIO";
inline constexpr const char16_t* kVirtualASIOBufferSwitchEventName =
    u"EVT_VirtualASIO_BufferSwitch";
inline constexpr const char16_t* kVirtualASIOTimeCodeEventName =
    u"EVT_VirtualASIO_TimeCodeInterrupt";
inline constexpr const char16_t* kVirtualASIOMidTimeCodeEventName =
    u"EVT_VirtualASIO_MidTimeCodeInterrupt";
// A client's marker: it exists while a client of that kind is connected.
inline constexpr const char16_t* kVirtualASIOHostClientMarkerName =
    u"EVT_WIN32_VirtualASIO_Client_Connected";
inline constexpr const char16_t* kVirtualASIORtxClientMarkerName =
    u"EVT_RTX_VirtualASIO_Client_Connected";

// The name field holds at most this many UTF-16 units, its terminator included.
inline constexpr std::size_t kVirtualASIONameLength = 260;

struct VirtualASIOHeader {
    DWORD blockSize;      // total bytes, header included
    DWORD channelCount;   // C
    DWORD halfCapacity;   // samples per channel in one half: F x 64
    DWORD inputLatency;   // samples
    DWORD outputLatency;  // samples
    DWORD frameSize;      // F
    DWORD reserved24;
    DWORD sampleRate;        // Hz
    DWORD bufferIndex;       // 0 or 1, inverted at every switch
    DWORD switchCount;       // incremented at every switch
    DWORD acknowledgeCount;  // the client's: the switch count it has processed
    DWORD dropCount;         // missed block ends while a client was present
    DWORD channelsAtRate;    // C / rate factor
    DWORD blockLength;       // samples per channel in one block at the current rate
    DWORD channelStride;     // samples from one channel to the next at the current rate
    DWORD clientPresent;     // the client's: non-zero while one is attached
    ULONGLONG blockEndTime;  // sample time at the end of the block just begun
    BYTE reserved72[16];
    char16_t name[kVirtualASIONameLength];
    // Timecode interrupts of the host's build of the server; the real-time server leaves them 0.
    DWORD timeCodeWord;
    DWORD reserved612;
    ULONGLONG timeCodeCounter;
    ULONGLONG timeCodeValue;
    DWORD timeCodeValue632;
    DWORD timeCodeValue636;
    DWORD timeCodeValue640;
    BYTE timeCodeBuffer644[8];
    DWORD timeCodeValue652;
    BYTE timeCodeBuffer656[8];
    DWORD timeCodeInterruptCount;
    DWORD reserved668;
    ULONGLONG midFrameTimeCodeCounter;
    DWORD midFrameInterruptCount;
    DWORD reserved684;
};

static_assert(sizeof(VirtualASIOHeader) == 688);
static_assert(offsetof(VirtualASIOHeader, blockSize) == 0);
static_assert(offsetof(VirtualASIOHeader, channelCount) == 4);
static_assert(offsetof(VirtualASIOHeader, halfCapacity) == 8);
static_assert(offsetof(VirtualASIOHeader, inputLatency) == 12);
static_assert(offsetof(VirtualASIOHeader, outputLatency) == 16);
static_assert(offsetof(VirtualASIOHeader, frameSize) == 20);
static_assert(offsetof(VirtualASIOHeader, reserved24) == 24);
static_assert(offsetof(VirtualASIOHeader, sampleRate) == 28);
static_assert(offsetof(VirtualASIOHeader, bufferIndex) == 32);
static_assert(offsetof(VirtualASIOHeader, switchCount) == 36);
static_assert(offsetof(VirtualASIOHeader, acknowledgeCount) == 40);
static_assert(offsetof(VirtualASIOHeader, dropCount) == 44);
static_assert(offsetof(VirtualASIOHeader, channelsAtRate) == 48);
static_assert(offsetof(VirtualASIOHeader, blockLength) == 52);
static_assert(offsetof(VirtualASIOHeader, channelStride) == 56);
static_assert(offsetof(VirtualASIOHeader, clientPresent) == 60);
static_assert(offsetof(VirtualASIOHeader, blockEndTime) == 64);
static_assert(offsetof(VirtualASIOHeader, reserved72) == 72);
static_assert(offsetof(VirtualASIOHeader, name) == 88);
static_assert(offsetof(VirtualASIOHeader, timeCodeWord) == 608);
static_assert(offsetof(VirtualASIOHeader, reserved612) == 612);
static_assert(offsetof(VirtualASIOHeader, timeCodeCounter) == 616);
static_assert(offsetof(VirtualASIOHeader, timeCodeValue) == 624);
static_assert(offsetof(VirtualASIOHeader, timeCodeValue632) == 632);
static_assert(offsetof(VirtualASIOHeader, timeCodeValue636) == 636);
static_assert(offsetof(VirtualASIOHeader, timeCodeValue640) == 640);
static_assert(offsetof(VirtualASIOHeader, timeCodeBuffer644) == 644);
static_assert(offsetof(VirtualASIOHeader, timeCodeValue652) == 652);
static_assert(offsetof(VirtualASIOHeader, timeCodeBuffer656) == 656);
static_assert(offsetof(VirtualASIOHeader, timeCodeInterruptCount) == 664);
static_assert(offsetof(VirtualASIOHeader, reserved668) == 668);
static_assert(offsetof(VirtualASIOHeader, midFrameTimeCodeCounter) == 672);
static_assert(offsetof(VirtualASIOHeader, midFrameInterruptCount) == 680);
static_assert(offsetof(VirtualASIOHeader, reserved684) == 684);

// One half holds F x 64 samples per channel at single rate.
inline constexpr BridgeGeometry kVirtualASIOGeometry{sizeof(VirtualASIOHeader), 64};

}  // namespace channel
