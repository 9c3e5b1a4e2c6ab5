#pragma once
// The kernel audio packet: a 68-byte little-endian header followed by 32-bit float samples, in
// memory the back-end allocates and the engine may read. A packet for n sample bytes takes
// n + 72 bytes.

#include <cstddef>

#include "platform/core/types.h"

// Packed to 4 so that the 64-bit position does not pad the 68-byte header.
#pragma pack(push, 4)
struct __tagTarnKernelAudioPacket {
    ULONG headerSize;       // always 68, rewritten on every reset
    ULONG hasSamples;       // 1: samples follow; 0: an empty packet
    ULONG track;
    ULONG done;             // Tessel: set to 1 by the engine when it gives the packet back
    BYTE reserved[12];
    ULONG completionEvent;  // host and DSP cards: the packet's completion event, 0 for none
    LONGLONG position;      // first sample position
    ULONG byteLength;
    ULONG recordCapacity;
    ULONG reverse;
    ULONG sequence;
    ULONG backEndWord;
    ULONG allocationSize;
    ULONG state;            // 0 after reset
    // The samples follow at byte 68.
};
#pragma pack(pop)

namespace tarn::kernel {

inline constexpr ULONG kKernelAudioPacketHeaderSize = 68;
// Bytes a packet takes beyond its samples.
inline constexpr ULONG kKernelAudioPacketOverhead = 72;

static_assert(sizeof(__tagTarnKernelAudioPacket) == kKernelAudioPacketHeaderSize);
static_assert(offsetof(__tagTarnKernelAudioPacket, track) == 8);
static_assert(offsetof(__tagTarnKernelAudioPacket, done) == 12);
static_assert(offsetof(__tagTarnKernelAudioPacket, completionEvent) == 28);
static_assert(offsetof(__tagTarnKernelAudioPacket, position) == 32);
static_assert(offsetof(__tagTarnKernelAudioPacket, byteLength) == 40);
static_assert(offsetof(__tagTarnKernelAudioPacket, reverse) == 48);
static_assert(offsetof(__tagTarnKernelAudioPacket, allocationSize) == 60);
static_assert(offsetof(__tagTarnKernelAudioPacket, state) == 64);

}  // namespace tarn::kernel
