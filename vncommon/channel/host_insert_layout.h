#pragma once
// "SM_HostInsert" with "EVT_BufferSwitch": the block through which Vorak hands channels of its
// mix to plug-ins that run on the host and takes them back one block later. Both processes
// read this header; the host side maps the block, clears it, waits for the event, processes
// the halves whose number equals the buffer index and copies the switch count into the
// acknowledge count.
//
// A header of 48 bytes, then four regions of C x F x 512 bytes for C channels and frame size F:
// input half 0, input half 1, output half 0, output half 1. In each half channel n starts at
// sample n x F x 128 (32-bit float). Inputs are what Vorak sends, outputs what the host returns.
// While the buffer index is 1 Vorak fills input half 0 and reads output half 0; while it is 0,
// the halves numbered 1.

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "vncommon/channel/bridge_geometry.h"

namespace channel {

inline constexpr const char16_t* kHostInsertMemoryName = u"SM_HostInsert";
inline constexpr const char16_t* kHostInsertBufferSwitchEventName = u"EVT_BufferSwitch";

struct HostInsertHeader {
    DWORD bufferIndex;       // 0 or 1, inverted at every switch
    DWORD switchCount;       // incremented at every switch
    DWORD acknowledgeCount;  // the host's: the switch count it has processed
    DWORD dropCount;         // block ends at which the host had not acknowledged
    DWORD channelsAtRate;    // C / rate factor
    DWORD blockLength;       // samples per channel in one block at the current rate
    DWORD channelStride;     // samples from one channel to the next at the current rate
    DWORD reserved28;
    ULONGLONG blockStartTime;      // sample time at which the block just begun starts
    ULONGLONG hostBlockStartTime;  // the same; the one the host reads
};

static_assert(sizeof(HostInsertHeader) == 48);
static_assert(offsetof(HostInsertHeader, bufferIndex) == 0);
static_assert(offsetof(HostInsertHeader, switchCount) == 4);
static_assert(offsetof(HostInsertHeader, acknowledgeCount) == 8);
static_assert(offsetof(HostInsertHeader, dropCount) == 12);
static_assert(offsetof(HostInsertHeader, channelsAtRate) == 16);
static_assert(offsetof(HostInsertHeader, blockLength) == 20);
static_assert(offsetof(HostInsertHeader, channelStride) == 24);
static_assert(offsetof(HostInsertHeader, reserved28) == 28);
static_assert(offsetof(HostInsertHeader, blockStartTime) == 32);
static_assert(offsetof(HostInsertHeader, hostBlockStartTime) == 40);

// One half holds F x 128 samples per channel at single rate.
inline constexpr BridgeGeometry kHostInsertGeometry{sizeof(HostInsertHeader), 128};

}  // namespace channel
